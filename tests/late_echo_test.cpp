// Echoes that come back milliseconds late, as through a USB-serial adapter:
// a write slot's late echo must never be taken for a read slot's.
#include <gtest/gtest.h>

#include <cstring>

#include "device_listing.h"
#include "fake_serial_port.h"
#include "scratchpad_exchange.h"

namespace wirelink::testing {
namespace {

using owsim::DeviceKind;
using owsim::MakeRomCode;

class LateEchoes : public ::testing::TestWithParam<std::uint64_t>, public DriverFixtureBase {
 protected:
  void SetUp() override {
    port.bus = &bus;
    port.latencyUs = GetParam();
    ASSERT_EQ(OWOpen("COM1"), 1);
  }
  owsim::BusModel bus;
};

TEST_P(LateEchoes, AScratchpadReadsBackIntactWithItsCrc) {
  auto& sensor = bus.Attach(DeviceKind::DS18B20, MakeRomCode(0x28, 0x1234), -10.125);
  sensor.SetConversionScale(0);
  for (int cycle = 0; cycle < 3; ++cycle) {
    ASSERT_EQ(OWReset(), 1);
    ASSERT_EQ(OWSend(0xCC), 1);
    ASSERT_EQ(OWSend(0x44), 1);  // converts at once here
    ASSERT_EQ(OWReset(), 1);
    ASSERT_EQ(OWSend(0xCC), 1);
    ASSERT_EQ(OWSend(0xBE), 1);
    std::uint8_t pad[9];
    std::uint8_t crc = 0;
    for (auto& b : pad) {
      ASSERT_EQ(OWResive(&b), 1);
      OWCRC(&crc, b);
    }
    EXPECT_EQ(crc, 0);
    const auto expected = sensor.Scratchpad(port.nowUs);
    EXPECT_EQ(0, std::memcmp(pad, expected.data(), 9));
    EXPECT_EQ(static_cast<std::int16_t>(pad[0] | pad[1] << 8), -162);
  }
}

TEST_P(LateEchoes, TheSearchFindsEveryDevice) {
  for (std::uint64_t serial : {0x11u, 0x22u, 0x33u}) bus.Attach(DeviceKind::DS18S20, MakeRomCode(0x10, serial), 20);
  SearchState state{};
  bool ok = false;
  const std::size_t found = testsupport::ListDevices(state, 10, &ok).size();
  EXPECT_TRUE(ok);
  EXPECT_EQ(found, 3u);
}

TEST_P(LateEchoes, AResetAfterWritesJudgesItsOwnEcho) {
  bus.Attach(DeviceKind::DS18B20, MakeRomCode(0x28, 1), 20);
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(OWReset(), 1);
    ASSERT_EQ(OWSend(0x00), 1);  // eight write-0 slots whose echoes read 0x00
  }
  bus.Detach(bus.Devices().front()->Rom());
  EXPECT_EQ(OWReset(), 0);
  EXPECT_EQ(OWGetLastError(), ErrNone) << "the echo judged is the reset's own";
}

// Match ROM, the code, Read Scratchpad and nine reads as one block read the
// scratchpad the byte calls read, in two round trips where they take ten.
TEST_P(LateEchoes, AScratchpadByMatchRomReadsAsOneBlockWhatTheByteCallsRead) {
  const owsim::RomCode rom = MakeRomCode(0x28, 0xC0FFEE);
  bus.Attach(DeviceKind::DS18B20, MakeRomCode(0x28, 0x1111), 30).SetConversionScale(0);
  bus.Attach(DeviceKind::DS18B20, rom, -10.125).SetConversionScale(0);
  ASSERT_TRUE(PortResync());  // the fresh port's quiet deadline, paid before the clock is read
  ASSERT_TRUE(StartConversion());

  ASSERT_EQ(OWReset(), 1);  // the echoes of Convert T's slots taken, so both reads start alike
  std::uint64_t start = port.nowUs;
  ASSERT_EQ(OWReset(), 1);
  ASSERT_EQ(OWSend(0x55), 1);
  for (std::uint8_t b : rom) ASSERT_EQ(OWSend(b), 1);
  ASSERT_EQ(OWSend(0xBE), 1);
  std::uint8_t byBytes[9];
  for (auto& b : byBytes) ASSERT_EQ(OWResive(&b), 1);
  const std::uint64_t byteTime = port.nowUs - start;

  start = port.nowUs;
  ASSERT_EQ(OWReset(), 1);
  std::uint8_t block[19];
  block[0] = 0x55;
  std::memcpy(block + 1, rom.data(), 8);
  block[9] = 0xBE;
  std::memset(block + 10, 0xFF, 9);
  ASSERT_EQ(OWBlock(block, sizeof block), 1);
  const std::uint64_t blockTime = port.nowUs - start;

  EXPECT_EQ(block[0], 0x55) << "a written byte comes back as written";
  EXPECT_EQ(0, std::memcmp(block + 1, rom.data(), 8));
  EXPECT_EQ(0, std::memcmp(block + 10, byBytes, 9)) << "the scratchpad the byte calls read";
  std::uint8_t pad[9];
  std::memcpy(pad, block + 10, 9);
  EXPECT_EQ(RawTemperature(pad), -162);
  if (GetParam() != 0) {
    EXPECT_EQ(blockTime / GetParam(), 2u) << "the reset and the block";
    EXPECT_GE(byteTime / GetParam(), 10u) << "the reset and nine byte reads";
  }
}

INSTANTIATE_TEST_SUITE_P(Latency, LateEchoes, ::testing::Values(0u, 2'000u, 16'000u),
                         [](const ::testing::TestParamInfo<std::uint64_t>& info) {
                           return std::to_string(info.param / 1000) + "ms";
                         });

}  // namespace
}  // namespace wirelink::testing

namespace wirelink::testing {
namespace {

// Round trips to the adapter are what a USB link makes slow: a whole sensor
// read and a search step each cost few of them.
class RoundTrips : public ::testing::Test, public DriverFixtureBase {
 protected:
  void SetUp() override {
    port.bus = &bus;
    port.latencyUs = 2'000;
    ASSERT_EQ(OWOpen("COM1"), 1);
    ASSERT_TRUE(PortResync());  // the fresh port's quiet deadline, paid once
  }
  owsim::BusModel bus;
};

TEST_F(RoundTrips, ASensorReadCostsAboutOnePerByteRead) {
  bus.Attach(DeviceKind::DS18B20, MakeRomCode(0x28, 5), 20).SetConversionScale(0);
  ASSERT_EQ(OWReset(), 1);  // the first reset: nothing owed yet
  const std::uint64_t start = port.nowUs;
  ASSERT_EQ(OWReset(), 1);
  ASSERT_EQ(OWSend(0xCC), 1);
  ASSERT_EQ(OWSend(0xBE), 1);
  for (int i = 0; i < 9; ++i) {
    std::uint8_t b = 0;
    ASSERT_EQ(OWResive(&b), 1);
  }
  ASSERT_EQ(OWReset(), 1);
  ASSERT_EQ(OWSend(0xCC), 1);
  ASSERT_EQ(OWSend(0x44), 1);
  // Two resets and nine byte reads; at most the echoes owed before a reset
  // add one more.
  EXPECT_LE((port.nowUs - start) / 2'000, 12u);
}

TEST_F(RoundTrips, ASearchStepCostsOnePerBitPosition) {
  for (std::uint64_t serial : {1u, 2u, 3u}) bus.Attach(DeviceKind::DS18B20, MakeRomCode(0x28, serial), 20);
  SearchState state{};
  const std::uint64_t start = port.nowUs;
  ASSERT_EQ(OWFindFirst(&state), 1);
  ASSERT_EQ(state.Found, 1);
  EXPECT_LE((port.nowUs - start) / 2'000, 1u + 64u + 1u);
}

}  // namespace
}  // namespace wirelink::testing

namespace wirelink::testing {
namespace {

enum class ReadResult { Good, Failed, Wrong };

ReadResult ReadAndJudge(std::int16_t expectedRaw) {
  std::uint8_t pad[9] = {};
  if (!ReadScratchpad(pad)) return ReadResult::Failed;
  return RawTemperature(pad) == expectedRaw ? ReadResult::Good : ReadResult::Wrong;
}

class OutOfStep : public ::testing::Test, public DriverFixtureBase {
 protected:
  void SetUp() override {
    port.bus = &bus;
    sensor = &bus.Attach(DeviceKind::DS18B20, MakeRomCode(0x28, 0x77), 21.5);
    sensor->SetConversionScale(0);
    sensor->SetTemperature(21.5);
    ASSERT_EQ(OWOpen("COM1"), 1);
    // The first conversion replaces the power-on value.
    ASSERT_EQ(OWReset(), 1);
    ASSERT_EQ(OWSend(0xCC), 1);
    ASSERT_EQ(OWSend(0x44), 1);
  }
  static constexpr std::int16_t kRaw = 21 * 16 + 8;  // 21.5
  owsim::BusModel bus;
  owsim::Thermometer* sensor = nullptr;
};

TEST_F(OutOfStep, OneLateEchoFailsOnlyItsOwnReadAndTheNextResetSeesThePresence) {
  port.latencyUs = 16'000;
  ASSERT_EQ(OWReset(), 1);
  ASSERT_EQ(OWSend(0xCC), 1);
  ASSERT_EQ(OWSend(0xBE), 1);
  port.delayEchoes[port.WriteCount() + 2] = 60'000;  // the third read slot's echo misses its deadline
  std::uint8_t value = 0;
  EXPECT_EQ(OWResive(&value), 0);
  EXPECT_TRUE(Driver().PortOutOfStep);

  EXPECT_EQ(OWReset(), 1) << "the late echoes are not taken for the reset's";
  EXPECT_EQ(OWGetLastError(), ErrNone);
  EXPECT_EQ(ReadAndJudge(kRaw), ReadResult::Good);
}

TEST_F(OutOfStep, APredecessorsEchoesOnTheirWayDoNotAnswerTheFirstReset) {
  // A program killed in mid-exchange left slot echoes on their way; they
  // arrive as we open the port, ahead of the echo of its probe for the
  // adapter, or, for a passive adapter named (no probe), just after.
  for (const char* adapter : {static_cast<const char*>(nullptr), "passive"}) {
    SCOPED_TRACE(adapter != nullptr ? adapter : "probed");
    if (adapter != nullptr) setenv("WIRELINK_ADAPTER", adapter, 1);
    ASSERT_EQ(OWClose(), 1);
    if (bus.Devices().empty()) {
      sensor = &bus.Attach(DeviceKind::DS18B20, MakeRomCode(0x28, 0x77), 21.5);
      sensor->SetConversionScale(0);
    }
    port.latencyUs = 16'000;
    for (int i = 0; i < 24; ++i) port.Inject(i % 2 != 0 ? 0xFF : 0x00, 2'000 + 500 * static_cast<std::uint64_t>(i));
    ASSERT_EQ(OWOpen("COM1"), 1);
    EXPECT_EQ(OWAdapter(), 1) << "0xFF has the form of a DS2480B's reset response";
    EXPECT_EQ(OWReset(), 1);
    EXPECT_EQ(OWGetLastError(), ErrNone);
    ASSERT_EQ(OWSend(0xCC), 1);
    ASSERT_EQ(OWSend(0x44), 1);
    EXPECT_EQ(ReadAndJudge(kRaw), ReadResult::Good);

    // And with nobody on the line, a stale echo must not look like a presence.
    ASSERT_EQ(OWClose(), 1);
    bus.Detach(sensor->Rom());
    port.Inject(0xE0, 3'000);
    ASSERT_EQ(OWOpen("COM1"), 1);
    EXPECT_EQ(OWReset(), 0);
    EXPECT_EQ(OWGetLastError(), ErrNone);
    unsetenv("WIRELINK_ADAPTER");
  }
}

struct SpikeRun {
  const char* name;
  std::uint64_t pauseUs;  // between reads: heatview's 800 ms, or none as a tool that retries at once
};

class LatencySpikes : public OutOfStep, public ::testing::WithParamInterface<SpikeRun> {};

// A 16 ms line whose latency jumps to 300 ms for half a second, six times.
// Reads that overlap a spike may fail; none may give a wrong value, and
// every read that begins once the spike's echoes are all due succeeds.
TEST_P(LatencySpikes, NeverGiveAWrongValueAndReadsAfterThemSucceed) {
  port.latencyUs = 16'000;
  const std::uint64_t t0 = port.nowUs;
  constexpr std::uint64_t kSpikeLatencyUs = 300'000;
  for (int i = 0; i < 6; ++i) {
    const std::uint64_t from = t0 + 1'000'000 + static_cast<std::uint64_t>(i) * 3'000'000;
    port.spikes.push_back({from, from + 500'000, kSpikeLatencyUs});
  }
  auto overlapsASpike = [&](std::uint64_t start, std::uint64_t end) {
    for (const auto& s : port.spikes) {
      // Its echoes are due until its last byte's echo has come.
      if (start < s.toUs + s.latencyUs && end >= s.fromUs) return true;
    }
    return false;
  };
  int good = 0, failed = 0, wrong = 0, failedInTheClear = 0;
  while (port.nowUs < port.spikes.back().toUs + 2'000'000) {
    const std::uint64_t start = port.nowUs;
    const ReadResult r = ReadAndJudge(kRaw);
    (r == ReadResult::Good ? good : r == ReadResult::Failed ? failed : wrong)++;
    if (r != ReadResult::Good && !overlapsASpike(start, port.nowUs)) {
      ++failedInTheClear;
      ADD_FAILURE() << "a read from " << start / 1000 << " to " << port.nowUs / 1000 << " ms, clear of the spikes";
    }
    StartConversion();  // the next one, as heatview starts it after each read
    port.nowUs += GetParam().pauseUs;
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(failedInTheClear, 0);
  EXPECT_GT(failed, 0) << "the spikes must bite, or this tests nothing";
  EXPECT_GT(good, 6 * 2);
}

INSTANTIATE_TEST_SUITE_P(Runs, LatencySpikes,
                         ::testing::Values(SpikeRun{"EveryEightHundredMs", 800'000}, SpikeRun{"BackToBack", 0}),
                         [](const ::testing::TestParamInfo<SpikeRun>& info) { return std::string(info.param.name); });

struct LoopBackCase {
  bool device;
  bool resetEchoLost;
  bool adapter;
  int result;
  std::int32_t error;
};

class LoopBack : public ::testing::TestWithParam<LoopBackCase>, public DriverFixtureBase {};

// The loop-back test tells a lost reset echo (ErrPortIo) from a silent
// adapter (ErrNoEcho) whether or not a device sits on the line: its byte is
// no reset, so no presence pulse changes its echo.
TEST_P(LoopBack, TellsALostResetEchoFromASilentAdapter) {
  const LoopBackCase& c = GetParam();
  owsim::BusModel bus;
  if (c.device) bus.Attach(DeviceKind::DS18B20, MakeRomCode(0x28, 9), 20);
  port.bus = &bus;
  port.silent = !c.adapter;
  ASSERT_EQ(OWOpen("COM1"), 1);
  ASSERT_TRUE(PortResync());
  if (c.resetEchoLost) port.dropEchoes.insert(port.WriteCount());
  EXPECT_EQ(OWReset(), c.result);
  EXPECT_EQ(OWGetLastError(), c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoopBack,
    ::testing::Values(LoopBackCase{true, false, true, 1, ErrNone}, LoopBackCase{false, false, true, 0, ErrNone},
                      LoopBackCase{true, true, true, 0, ErrPortIo}, LoopBackCase{false, true, true, 0, ErrPortIo},
                      LoopBackCase{true, false, false, 0, ErrNoEcho}, LoopBackCase{false, false, false, 0, ErrNoEcho},
                      LoopBackCase{true, true, false, 0, ErrNoEcho}, LoopBackCase{false, true, false, 0, ErrNoEcho}),
    [](const ::testing::TestParamInfo<LoopBackCase>& info) {
      const LoopBackCase& c = info.param;
      return std::string(c.device ? "Device" : "NoDevice") + (c.resetEchoLost ? "ResetEchoLost" : "ResetEchoBack") +
             (c.adapter ? "Adapter" : "NoAdapter");
    });

}  // namespace
}  // namespace wirelink::testing
