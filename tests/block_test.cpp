// OWBlock on the passive master: a block of bytes in one write and one round
// trip, its echoes judged as one, and the caller's mistakes refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "fake_serial_port.h"
#include "passive_master.h"

namespace wirelink::testing {
namespace {

using K = PortEvent::Kind;
using Bytes = std::vector<std::uint8_t>;

// The echoes of a block as an adapter returns them: a written 0 comes back
// as 0x00; a written 1 as 0xFF, or as 0xFC where a device held the line low
// to answer 0. `answer` is what the bus returns: the written byte ANDed with
// what the devices send.
std::deque<std::optional<std::uint8_t>> BlockEchoes(const Bytes& written, const Bytes& answer) {
  std::deque<std::optional<std::uint8_t>> echoes;
  for (std::size_t byte = 0; byte < written.size(); ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      const bool sent = ((written[byte] >> bit) & 1) != 0;
      const bool back = ((answer[byte] >> bit) & 1) != 0;
      echoes.push_back(!sent ? 0x00 : back ? 0xFF : 0xFC);
    }
  }
  return echoes;
}

// The slot bytes a block puts on the line.
Bytes SlotBytes(const Bytes& data) {
  Bytes slots;
  for (std::uint8_t b : data) {
    for (int bit = 0; bit < 8; ++bit) slots.push_back(((b >> bit) & 1) != 0 ? 0xFF : 0x00);
  }
  return slots;
}

// Reads in every odd byte, writes a pattern in every even one, so that both
// slot kinds and both answers occur.
Bytes Written(std::size_t length) {
  Bytes data(length);
  for (std::size_t i = 0; i < length; ++i) data[i] = i % 2 != 0 ? 0xFF : static_cast<std::uint8_t>(0x5A ^ i);
  return data;
}

Bytes Answered(const Bytes& written) {
  Bytes answer(written.size());
  for (std::size_t i = 0; i < written.size(); ++i) answer[i] = written[i] & static_cast<std::uint8_t>(0x3C + 7 * i);
  return answer;
}

class Block : public ::testing::Test, public DriverFixtureBase {
 protected:
  // The link in step at 115200 baud with nothing owed, the clock at 0.
  void SetUp() override {
    ASSERT_EQ(OWOpen("COM1"), 1);
    ASSERT_TRUE(PortSetSpeed(true));
    port.nowUs = 0;
    port.Clear();
    port.writeCalls = 0;
  }
};

struct GoodBlock {
  const char* what;
  std::size_t length;
  std::uint64_t latencyUs;
};

void PrintTo(const GoodBlock& c, std::ostream* os) { *os << c.what; }

class GoodBlocks : public Block, public ::testing::WithParamInterface<GoodBlock> {};

TEST_P(GoodBlocks, GoOutInOneWriteAndComeBackInOneRoundTrip) {
  const GoodBlock& c = GetParam();
  const Bytes written = Written(c.length);
  const Bytes answer = Answered(written);
  port.script = BlockEchoes(written, answer);
  port.latencyUs = c.latencyUs;
  Bytes data = written;
  ASSERT_EQ(OWBlock(data.data(), static_cast<std::uint32_t>(c.length)), 1);
  EXPECT_EQ(OWGetLastError(), ErrNone);
  EXPECT_EQ(data, answer);
  EXPECT_EQ(port.Written(), SlotBytes(written)) << "eight slot bytes a byte, least significant bit first";
  EXPECT_EQ(port.writeCalls, 1u);
  EXPECT_EQ(port.nowUs, c.latencyUs) << "one round trip";
  EXPECT_FALSE(Driver().PortOutOfStep);
  EXPECT_EQ(Driver().PortEchoesOwed, 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, GoodBlocks,
                         ::testing::Values(GoodBlock{"one byte", 1, 0}, GoodBlock{"a scratchpad", 9, 0},
                                           GoodBlock{"the longest", OWBlockMaxLength, 0},
                                           GoodBlock{"one byte 16 ms late", 1, 16'000},
                                           GoodBlock{"a scratchpad 16 ms late", 9, 16'000},
                                           GoodBlock{"the longest 16 ms late", OWBlockMaxLength, 16'000}),
                         [](const ::testing::TestParamInfo<GoodBlock>& info) { return CaseName(info.param.what); });

struct BadBlock {
  const char* what;
  // Arranges the fault for a block of this length, written from write index `first`.
  void (*arrange)(FakeSerialPort&, std::size_t first, std::size_t length);
  bool outOfStep;  // the echoes can no longer be matched to their bytes
};

void PrintTo(const BadBlock& c, std::ostream* os) { *os << c.what; }

class BadBlocks : public Block, public ::testing::WithParamInterface<BadBlock> {};

// Any slot that fails fails the whole block; the caller may try it again,
// and the next block reads right whatever came of the failed one's echoes.
TEST_P(BadBlocks, FailWholeAndTheNextBlockReadsRight) {
  const BadBlock& c = GetParam();
  const std::size_t length = 9;
  const Bytes written = Written(length);
  const Bytes answer = Answered(written);
  port.latencyUs = 2'000;
  port.script = BlockEchoes(written, answer);
  c.arrange(port, port.WriteCount(), length);
  Bytes data = written;
  EXPECT_EQ(OWBlock(data.data(), length), 0);
  EXPECT_EQ(OWGetLastError(), ErrNone);
  EXPECT_EQ(Driver().PortOutOfStep, c.outOfStep);
  EXPECT_LE(port.nowUs, 2'000u + 50'000u + 60'000u) << "one echo deadline at the most past the round trip";

  port.script = BlockEchoes(written, answer);
  port.dropEchoes.clear();
  port.delayEchoes.clear();
  port.failWrites.clear();
  data = written;
  ASSERT_EQ(OWBlock(data.data(), length), 1);
  EXPECT_EQ(data, answer);
  EXPECT_FALSE(Driver().PortOutOfStep);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadBlocks,
    ::testing::Values(
        BadBlock{"an echo lost in the middle",
                 [](FakeSerialPort& p, std::size_t first, std::size_t length) { p.dropEchoes = {first + 4 * length}; },
                 true},
        BadBlock{
            "the last echo lost",
            [](FakeSerialPort& p, std::size_t first, std::size_t length) { p.dropEchoes = {first + 8 * length - 1}; },
            true},
        BadBlock{"an echo past its deadline",
                 [](FakeSerialPort& p, std::size_t first, std::size_t) { p.delayEchoes[first + 20] = 60'000; }, true},
        BadBlock{"a read slot's echo damaged",
                 [](FakeSerialPort& p, std::size_t, std::size_t) { p.script[8 * 3 + 2] = std::uint8_t{0x5A}; }, true},
        BadBlock{"a write-0 slot's echo damaged",
                 [](FakeSerialPort& p, std::size_t, std::size_t) {
                   // Byte 0 is written as 0x5A: its first slot writes a 0.
                   p.script[0] = std::uint8_t{0x01};
                 },
                 true},
        BadBlock{"a slot byte refused by the port",
                 [](FakeSerialPort& p, std::size_t first, std::size_t) { p.failWrites = {first + 30}; }, false}),
    [](const ::testing::TestParamInfo<BadBlock>& info) { return CaseName(info.param.what); });

TEST_F(Block, ARefusedSlotByteEndsTheWriteAndItsEchoesAreStillTaken) {
  port.failWrites = {port.WriteCount() + 30};
  port.latencyUs = 2'000;
  Bytes data(9, 0xFF);
  EXPECT_EQ(OWBlock(data.data(), 9), 0);
  EXPECT_EQ(port.Written().size(), 31u) << "nothing after the refused byte is sent";
  EXPECT_EQ(port.Count(K::Read), 30u) << "the echoes of the bytes taken are in";
  EXPECT_EQ(Driver().PortEchoesOwed, 0u);
  EXPECT_FALSE(Driver().PortOutOfStep);
}

TEST_F(Block, AnEchoLateWithinItsDeadlineIsWaitedFor) {
  const Bytes written = Written(9);
  const Bytes answer = Answered(written);
  port.script = BlockEchoes(written, answer);
  port.latencyUs = 16'000;
  port.delayEchoes[port.WriteCount() + 40] = 30'000;  // a latency spike within the 50 ms deadline
  Bytes data = written;
  ASSERT_EQ(OWBlock(data.data(), 9), 1);
  EXPECT_EQ(data, answer);
  EXPECT_EQ(port.nowUs, 46'000u) << "the echoes behind it queue up and come with it";
}

TEST_F(Block, ARefusedSpeedFailsWithPortIoBeforeAnySlot) {
  ASSERT_EQ(OWReset(), 0);  // back at 9600
  port.applyOk = [](std::uint32_t baud) { return baud != 115200; };
  port.Clear();
  Bytes data(9, 0xFF);
  EXPECT_EQ(OWBlock(data.data(), 9), 0);
  EXPECT_EQ(OWGetLastError(), ErrPortIo);
  EXPECT_TRUE(port.Written().empty());
}

TEST(BlockArguments, AreRefusedBeforeAnyPortCall) {
  FakeSerialPort port;
  DriverUseSerialPort(&port);
  std::uint8_t buffer[OWBlockMaxLength + 1];
  const struct {
    const char* what;
    bool open;
    std::uint8_t* data;
    std::uint32_t length;
    std::int32_t error;
  } cases[] = {
      {"null buffer", true, nullptr, 9, ErrPortState},
      {"zero length", true, buffer, 0, ErrPortState},
      {"one byte too long", true, buffer, OWBlockMaxLength + 1, ErrPortState},
      {"the largest length", true, buffer, 0xFFFFFFFFu, ErrPortState},
      {"no port open", false, buffer, 9, ErrPortIo},
      {"no port open, null buffer", false, nullptr, 9, ErrPortState},
      {"no port open, zero length", false, buffer, 0, ErrPortState},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.open) {
      ASSERT_EQ(OWOpen("COM1"), 1);
    }
    port.Clear();
    std::memset(buffer, 0xA5, sizeof buffer);
    EXPECT_EQ(OWBlock(c.data, c.length), 0);
    EXPECT_EQ(OWGetLastError(), c.error);
    EXPECT_TRUE(port.events.empty());
    for (std::uint8_t b : buffer) ASSERT_EQ(b, 0xA5) << "the buffer is not touched";
    if (c.open) {
      ASSERT_EQ(OWClose(), 1);
    }
  }
  DriverUseSerialPort(nullptr);
}

// Write slots do not wait for their echoes, so many may be on their way when
// a block starts; the block never puts more on the way than the input queue
// holds.
TEST_F(Block, EchoesOnTheirWayNeverOutgrowTheInputQueue) {
  port.latencyUs = 16'000;
  struct Case {
    int bytesSentBefore;
    std::uint64_t roundTrips;
  };
  for (const Case c : {Case{1, 1}, Case{2, 2}, Case{600, 2}}) {
    SCOPED_TRACE(c.bytesSentBefore);
    for (int i = 0; i < c.bytesSentBefore; ++i) ASSERT_EQ(OWSend(0x55), 1);
    port.Clear();
    const std::uint64_t start = port.nowUs;
    std::uint32_t onTheirWay = Driver().PortEchoesOwed;
    std::uint32_t most = 0;
    Bytes data(OWBlockMaxLength, 0xFF);
    ASSERT_EQ(OWBlock(data.data(), OWBlockMaxLength), 1);
    for (const auto& e : port.events) {
      if (e.kind == K::Write) most = std::max(most, ++onTheirWay);
      if (e.kind == K::Read) --onTheirWay;
    }
    EXPECT_LE(most, kEchoRoom);
    EXPECT_EQ((port.nowUs - start) / 16'000, c.roundTrips)
        << "one byte's echoes fit beside the longest block; more are taken in first";
  }
}

}  // namespace
}  // namespace wirelink::testing
