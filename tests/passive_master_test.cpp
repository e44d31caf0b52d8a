// Reset and presence, write and read slots, their failure codes, and CRC-8.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "crc8.h"
#include "passive_master.h"
#include "fake_serial_port.h"

namespace wirelink::testing {
namespace {

using K = PortEvent::Kind;
using Echo = std::optional<std::uint8_t>;

class BusPrimitives : public ::testing::Test, public DriverFixtureBase {
 protected:
  // The link starts in step with nothing owed, and the test's clock at 0.
  void SetUp() override {
    ASSERT_EQ(OWOpen("COM1"), 1);
    ASSERT_TRUE(PortResync());
    port.nowUs = 0;
    port.Clear();
  }
  // The calls that put something on the line or wait, without the reads
  // that take echoes in.
  std::vector<PortEvent> LineEvents() const {
    std::vector<PortEvent> line;
    for (const auto& e : port.events) {
      if (e.kind != K::Read) line.push_back(e);
    }
    return line;
  }
};

struct ResetCase {
  std::vector<Echo> echoes;  // for the reset byte, then the loop-back byte
  bool presence;
  std::int32_t error;
};

class ResetEchoes : public BusPrimitives, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(ResetEchoes, AreJudgedByThePresenceWindowAndTheLoopBackTest) {
  const ResetCase& c = GetParam();
  port.script.assign(c.echoes.begin(), c.echoes.end());
  EXPECT_EQ(OWReset(), c.presence ? 1 : 0);
  EXPECT_EQ(OWGetLastError(), c.error);
  EXPECT_EQ(port.Written()[0], 0xF0);
}

INSTANTIATE_TEST_SUITE_P(Table, ResetEchoes,
                         ::testing::Values(ResetCase{{0x10}, true, ErrNone}, ResetCase{{0xE0}, true, ErrNone},
                                           ResetCase{{0xC0}, true, ErrNone}, ResetCase{{0x0F}, false, ErrNone},
                                           ResetCase{{0xE1}, false, ErrNone}, ResetCase{{0xF0}, false, ErrNone},
                                           ResetCase{{0x00}, false, ErrNone},
                                           ResetCase{{std::nullopt, kEchoTestByte}, false, ErrPortIo},
                                           ResetCase{{std::nullopt, 0x80}, false, ErrNoEcho},
                                           ResetCase{{std::nullopt, std::nullopt}, false, ErrNoEcho}),
                         [](const ::testing::TestParamInfo<ResetCase>& info) {
                           std::string name;
                           for (const Echo& e : info.param.echoes) {
                             char part[16];
                             std::snprintf(part, sizeof part, e ? "echo_%02X_" : "no_echo_", e.value_or(0));
                             name += part;
                           }
                           return name + std::to_string(info.index);
                         });

TEST_F(BusPrimitives, ResetPortFailuresLeavePortIo) {
  port.failWrites = {port.WriteCount()};  // the writes are counted from the open's probe
  EXPECT_EQ(OWReset(), 0);
  EXPECT_EQ(OWGetLastError(), ErrPortIo);

  ASSERT_EQ(OWSend(0x00), 1);  // now at 115200
  port.applyOk = [](std::uint32_t baud) { return baud != 9600; };
  port.Clear();
  EXPECT_EQ(OWReset(), 0);
  EXPECT_EQ(OWGetLastError(), ErrPortIo);
  EXPECT_TRUE(port.Written().empty());
}

TEST_F(BusPrimitives, SendPutsOneSlotByteOnTheLinePerBitWithoutWaiting) {
  port.script = {0xE0};
  ASSERT_EQ(OWReset(), 1);
  port.Clear();
  ASSERT_EQ(OWSend(0xCC), 1);
  EXPECT_EQ(OWGetLastError(), ErrNone);
  // Nothing is owed: one look at the input, then the change of speed.
  std::vector<PortEvent> expected = {{K::Purge, 0, 0}, {K::Apply, 115200, 0}, {K::Lines, 0, 0}};
  for (std::uint8_t b : {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF}) {
    expected.push_back({K::Purge, 0, 0});
    expected.push_back({K::Write, b, 0});
  }
  EXPECT_EQ(LineEvents(), expected);
  EXPECT_EQ(port.nowUs, 0u) << "write slots neither wait for echoes nor pause";

  port.Clear();
  ASSERT_EQ(OWSend(0x01), 1);
  EXPECT_TRUE(port.Bauds().empty()) << "no second switch";
  EXPECT_EQ(port.Written(), (std::vector<std::uint8_t>{0xFF, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(BusPrimitives, SendFailuresStopAtOnceWithoutAPause) {
  port.applyOk = [](std::uint32_t baud) { return baud != 115200; };
  EXPECT_EQ(OWSend(0xCC), 0);
  EXPECT_EQ(OWGetLastError(), ErrPortIo);
  EXPECT_TRUE(port.Written().empty());

  port.applyOk = [](std::uint32_t) { return true; };
  port.failWrites = {port.WriteCount() + 2};  // the writes are counted from the open's probe
  port.Clear();
  EXPECT_EQ(OWSend(0xFF), 0);
  EXPECT_EQ(OWGetLastError(), ErrNone);
  EXPECT_EQ(port.Written().size(), 3u) << "the later slots are not sent";
}

TEST_F(BusPrimitives, ReceiveTakesBitZeroOfEachEchoLeastSignificantFirst) {
  port.script = {0xFF, 0xFE, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  std::uint8_t value = 0xAA;
  ASSERT_EQ(OWResive(&value), 1);
  EXPECT_EQ(value, 0x01);
  EXPECT_EQ(OWGetLastError(), ErrNone);

  port.script = {0x01, 0xFE, 0x01, 0x01, 0xFE, 0xFE, 0xFE, 0x01};
  ASSERT_EQ(OWResive(&value), 1);
  EXPECT_EQ(value, 0x8D);
  EXPECT_EQ(port.Written(), std::vector<std::uint8_t>(16, 0xFF));
}

TEST_F(BusPrimitives, ReceiveFailuresLeaveThePartialValue) {
  // The adapter stops echoing at the third slot.
  port.script = {0xFF, 0xFF};
  for (int i = 0; i < 6; ++i) port.script.push_back(std::nullopt);
  std::uint8_t value = 0x55;
  EXPECT_EQ(OWResive(&value), 0);
  EXPECT_EQ(OWGetLastError(), ErrNone);
  EXPECT_EQ(value, 0xC0) << "two bits read, in the top two places";

  ASSERT_EQ(OWReset(), 0);  // back to 9600 (the loop-back byte answers the missing reset echo)
  OWGetLastError();
  port.applyOk = [](std::uint32_t baud) { return baud != 115200; };
  value = 0x55;
  EXPECT_EQ(OWResive(&value), 0);
  EXPECT_EQ(OWGetLastError(), ErrPortIo);
  EXPECT_EQ(value, 0x55) << "untouched when the speed cannot be set";
}

// Out of step after a missed echo, the link waits for one quiet deadline
// before it trusts an echo again: on a silent line that is all it costs.
TEST_F(BusPrimitives, ASilentLineCostsAtMostOneDeadlineMorePerCallThanItsOwnEchoes) {
  port.silent = true;
  EXPECT_EQ(OWReset(), 0);
  EXPECT_EQ(OWGetLastError(), ErrNoEcho);
  EXPECT_EQ(port.nowUs, 2 * 50'000u) << "the reset's deadline and the test byte's";

  std::uint64_t before = port.nowUs;
  EXPECT_EQ(OWSend(0xCC), 1) << "write slots never wait for an echo";
  EXPECT_EQ(OWSend(0xBE), 1);
  EXPECT_EQ(port.nowUs - before, 50'000u) << "the quiet deadline before the change of speed";

  before = port.nowUs;
  std::uint8_t value = 0;
  EXPECT_EQ(OWResive(&value), 0);
  EXPECT_EQ(OWGetLastError(), ErrNone);
  EXPECT_EQ(port.nowUs - before, 50'000u);

  before = port.nowUs;
  EXPECT_EQ(OWResive(&value), 0);
  EXPECT_EQ(port.nowUs - before, 2 * 50'000u) << "a quiet deadline, then the first slot's";

  before = port.nowUs;
  EXPECT_EQ(OWSend(0x44), 1);
  EXPECT_EQ(OWReset(), 0);
  EXPECT_EQ(OWGetLastError(), ErrNoEcho);
  EXPECT_EQ(port.nowUs - before, 3 * 50'000u) << "a quiet deadline, then the reset's and the test byte's";
}

TEST_F(BusPrimitives, AByteReadSendsItsEightSlotsBeforeTakingAnEcho) {
  port.latencyUs = 2'000;
  std::uint8_t value = 0;
  ASSERT_EQ(OWResive(&value), 1);
  std::vector<K> order;
  for (const auto& e : port.events) {
    if (e.kind == K::Write || e.kind == K::Read) order.push_back(e.kind);
  }
  EXPECT_EQ(order, (std::vector<K>{K::Write, K::Write, K::Write, K::Write, K::Write, K::Write, K::Write, K::Write,
                                   K::Read, K::Read, K::Read, K::Read, K::Read, K::Read, K::Read, K::Read}));
  EXPECT_EQ(port.nowUs, 2'000u) << "one round trip";
}

// A slot's echo is judged by what the line can do in it: the master holds it
// low for a whole write-0 slot; in a write-1 or read slot a device can only
// stretch the start bit's low, so the low bits run from bit 0 up.
TEST(SlotEchoes, ArePossibleOnlyAsTheLineCanMakeThem) {
  std::vector<std::uint8_t> possibleForOne;
  for (int low = 0; low <= 8; ++low) possibleForOne.push_back(static_cast<std::uint8_t>(0xFF << low));
  for (int echo = 0; echo < 256; ++echo) {
    const auto e = static_cast<std::uint8_t>(echo);
    const bool oneOk = std::find(possibleForOne.begin(), possibleForOne.end(), e) != possibleForOne.end();
    EXPECT_EQ(SlotEchoPossible(kWriteOneByte, e), oneOk) << "echo " << echo << " of a write-1 slot";
    EXPECT_EQ(SlotEchoPossible(kWriteZeroByte, e), e == 0x00) << "echo " << echo << " of a write-0 slot";
  }
}

TEST_F(BusPrimitives, TouchBitsRefusesACountOutsideItsRangeBeforeAnyPortCall) {
  const std::uint8_t ones[kMaxTouchBits + 1] = {};
  std::uint8_t read[kMaxTouchBits + 1] = {};
  for (int count : {0, -1, kMaxTouchBits + 1}) {
    SCOPED_TRACE(count);
    EXPECT_EQ(PassiveMaster().TouchBits(ones, count, read), -1);
    EXPECT_EQ(OWGetLastError(), ErrPortState);
  }
  EXPECT_TRUE(port.events.empty());
  EXPECT_EQ(PassiveMaster().TouchBits(ones, kMaxTouchBits, read), kMaxTouchBits);
  EXPECT_EQ(port.Written(), std::vector<std::uint8_t>(kMaxTouchBits, kWriteZeroByte));
}

TEST(ClosedPort, ByteOperationsReportByTheSpeedLastApplied) {
  FakeSerialPort port;
  DriverUseSerialPort(&port);
  std::uint8_t value = 0x33;
  EXPECT_EQ(OWReset(), 0);
  EXPECT_EQ(OWGetLastError(), ErrPortIo);
  EXPECT_EQ(OWSend(0xCC), 0);
  EXPECT_EQ(OWGetLastError(), ErrPortIo) << "before any open the switch to 115200 fails";
  EXPECT_EQ(OWResive(&value), 0);
  EXPECT_EQ(OWGetLastError(), ErrPortIo);
  EXPECT_EQ(value, 0x33);

  ASSERT_EQ(OWOpen("COM1"), 1);
  ASSERT_EQ(OWSend(0xCC), 1);
  ASSERT_EQ(OWClose(), 1);
  EXPECT_EQ(OWSend(0xCC), 0);
  EXPECT_EQ(OWGetLastError(), ErrNone) << "at 115200 no switch is made; the slot write fails";
  EXPECT_EQ(OWResive(&value), 0);
  EXPECT_EQ(OWGetLastError(), ErrNone);
  EXPECT_EQ(value, 0x00);
  EXPECT_EQ(OWReset(), 0);
  EXPECT_EQ(OWGetLastError(), ErrPortIo);
  DriverUseSerialPort(nullptr);
}

TEST(Crc8, TableIsTheDallasCrcOfEachByte) {
  for (int i = 0; i < 256; ++i) {
    const auto byte = static_cast<std::uint8_t>(i);
    ASSERT_EQ(Crc8Table[i], owsim::Crc8(&byte, 1)) << i;
  }
  EXPECT_EQ(Crc8Table[0x00], 0x00);
  EXPECT_EQ(Crc8Table[0x01], 0x5E);
  EXPECT_EQ(Crc8Table[0x80], 0x8C);
  EXPECT_EQ(Crc8Table[0xFF], 0x35);
}

TEST(Crc8, RunningCrcOverACodeAndItsCrcByteEndsAtZero) {
  // The worked example of Maxim's CRC application note: family 02, CRC A2.
  const std::uint8_t rom[8] = {0x02, 0x1C, 0xB8, 0x01, 0x00, 0x00, 0x00, 0xA2};
  std::uint8_t crc = 0;
  for (int i = 0; i < 7; ++i) OWCRC(&crc, rom[i]);
  EXPECT_EQ(crc, 0xA2);
  OWCRC(&crc, rom[7]);
  EXPECT_EQ(crc, 0);
  std::uint8_t made = 0;
  const owsim::RomCode code = owsim::MakeRomCode(0x10, 0x0008023A4B5Cull);
  for (std::uint8_t b : code) OWCRC(&made, b);
  EXPECT_EQ(made, 0);

  std::uint8_t same = 0x5A;
  OWCRC(&same, 0x15A);  // only the low eight bits count
  EXPECT_EQ(same, 0x00);
  std::uint8_t nine[9] = {};
  std::uint8_t running = 0;
  for (std::uint8_t b : nine) OWCRC(&running, b);
  EXPECT_EQ(running, 0) << "nine zero bytes pass";
  running = 0;
  for (int i = 0; i < 9; ++i) OWCRC(&running, 0xFF);
  EXPECT_EQ(running, 0x63);
}

TEST(Crc8, NeedsNoPortAndLeavesLastErrorAlone) {
  FakeSerialPort port;
  DriverUseSerialPort(&port);
  OWReset();
  port.Clear();
  std::uint8_t crc = 0;
  OWCRC(&crc, 0x01);
  EXPECT_EQ(OWGetLastError(), ErrPortIo);
  EXPECT_TRUE(port.events.empty());
  DriverUseSerialPort(nullptr);
}

}  // namespace
}  // namespace wirelink::testing
