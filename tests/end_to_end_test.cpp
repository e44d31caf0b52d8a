// The driver through the POSIX backend against the bus simulator, over a
// real pseudo-terminal.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

#include "device_listing.h"
#include "serial_link.h"
#include "sim_config.h"
#include "scratchpad_exchange.h"
#include "sim_process.h"

namespace wirelink::testing {
namespace {

using owsim::RomCode;

std::vector<std::string> Args(std::initializer_list<std::string> extra) {
  std::vector<std::string> args = {"--conversion-scale", "0"};
  args.insert(args.end(), extra);
  return args;
}

class EndToEnd : public ::testing::Test {
 protected:
  void Start(const std::vector<std::string>& args) {
    DriverUseSerialPort(nullptr);
    sim_ = std::make_unique<SimProcess>(args);
    ASSERT_TRUE(sim_->Started()) << "owsim did not start: " << OwsimPath();
    ASSERT_EQ(OWOpen(sim_->Path().c_str()), 1) << "code " << OWGetLastError();
  }
  void TearDown() override {
    OWClose();
    sim_.reset();
  }

  void Convert() {
    ASSERT_EQ(OWReset(), 1);
    ASSERT_EQ(OWSend(0xCC), 1);
    ASSERT_EQ(OWSend(0x44), 1);
  }

  std::vector<RomCode> SearchAll() {
    SearchState state{};
    bool ok = false;
    std::vector<RomCode> found = testsupport::ListDevices(state, 64, &ok);
    EXPECT_TRUE(ok) << "code " << OWGetLastError();
    return found;
  }

  std::unique_ptr<SimProcess> sim_;
};

TEST_F(EndToEnd, ASecondOpenOfTheSamePortFailsFromAnotherProcess) {
  Start(Args({}));
  const pid_t child = fork();
  if (child == 0) {
    DriverUseSerialPort(nullptr);  // the child's own driver, with no port open
    const bool opened = OWOpen(sim_->Path().c_str()) != 0;
    _exit(!opened && OWGetLastError() == ErrPortIo ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(OWReset(), 1) << "the first opener keeps working";
}

TEST_F(EndToEnd, ResetSeesPresenceOnlyWithDevices) {
  Start(Args({}));
  EXPECT_EQ(OWReset(), 1);
  EXPECT_EQ(OWGetLastError(), ErrNone);
  ASSERT_EQ(sim_->Control("detach all"), "ok");
  EXPECT_EQ(OWReset(), 0);
  EXPECT_EQ(OWGetLastError(), ErrNone) << "the adapter echoed; nobody answered";
}

TEST_F(EndToEnd, ReadRomReturnsTheCodeByteByByte) {
  Start(Args({"--device", "DS18S20:20"}));
  const RomCode rom = owsim::DefaultRomCode(owsim::DeviceKind::DS18S20, 0);
  ASSERT_EQ(OWReset(), 1);
  ASSERT_EQ(OWSend(0x33), 1);
  RomCode read{};
  for (auto& b : read) ASSERT_EQ(OWResive(&b), 1);
  EXPECT_EQ(read, rom);
}

TEST_F(EndToEnd, ScratchpadReadsAndChangesWithTheTemperature) {
  Start(Args({"--device", "DS18B20:23.5"}));
  std::uint8_t pad[9];
  ASSERT_TRUE(ReadScratchpad(pad));
  EXPECT_EQ(pad[0] | pad[1] << 8, 0x0550) << "85.0 until the first conversion";
  Convert();
  ASSERT_TRUE(ReadScratchpad(pad));
  EXPECT_EQ(static_cast<std::int16_t>(pad[0] | pad[1] << 8), 376);  // 23.5 * 16
  ASSERT_EQ(sim_->Control("set -10.125"), "ok");
  Convert();
  ASSERT_TRUE(ReadScratchpad(pad));
  EXPECT_EQ(static_cast<std::int16_t>(pad[0] | pad[1] << 8), -162);
}

// A sensor that lost power reads 85.0 like one that is at 85.0; only the
// DS18B20's byte 6 tells the two apart, and the next conversion is real again.
TEST_F(EndToEnd, ABrownOutGivesThePowerOnScratchpadForItsConversionsOnly) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;  // owsim's arguments beyond the device
    const char* control;             // a control line before the first conversion, or ""
  };
  for (const Case& c : {Case{"control line", {}, "brownout all 2"},
                        Case{"option", {"--brownout", "28DEC0DE000000FF:2"}, ""}}) {
    std::vector<std::string> args = Args({"--device", "DS18B20:85:28DEC0DE000000FF"});
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Start(args);
    if (*c.control != '\0') {
      ASSERT_EQ(sim_->Control(c.control), "ok") << c.name;
    }
    std::uint8_t pad[9];
    for (int spoiled = 0; spoiled < 2; ++spoiled) {
      Convert();
      ASSERT_TRUE(ReadScratchpad(pad)) << c.name;
      EXPECT_EQ(RawTemperature(pad), 0x0550) << c.name;
      EXPECT_EQ(pad[6], 0x0C) << c.name << ": the power-on value, conversion " << spoiled;
    }
    Convert();
    ASSERT_TRUE(ReadScratchpad(pad)) << c.name;
    EXPECT_EQ(RawTemperature(pad), 0x0550) << c.name;
    EXPECT_EQ(pad[6], 0x10) << c.name << ": a real conversion at 85.0";
    TearDown();
  }
}

TEST_F(EndToEnd, SearchFindsEachDeviceOnceInBusOrder) {
  for (unsigned count : {1u, 2u, 5u}) {
    SCOPED_TRACE(count);
    std::vector<std::string> args = Args({"--no-devices"});
    std::vector<RomCode> expected;
    for (unsigned i = 0; i < count; ++i) {
      const auto kind = i % 2 ? owsim::DeviceKind::DS18S20 : owsim::DeviceKind::DS18B20;
      const RomCode rom = owsim::MakeRomCode(i % 2 ? 0x10 : 0x28, 0x1000 * (i + 3) + i * 77);
      expected.push_back(rom);
      args.push_back("--device");
      args.push_back(std::string(owsim::KindName(kind)) + ":20:" + owsim::RomToString(rom));
    }
    std::sort(expected.begin(), expected.end(), [](const RomCode& a, const RomCode& b) {
      for (int bit = 0; bit < 64; ++bit) {
        const int x = (a[bit / 8] >> (bit % 8)) & 1, y = (b[bit / 8] >> (bit % 8)) & 1;
        if (x != y) return x < y;
      }
      return false;
    });
    Start(args);
    EXPECT_EQ(SearchAll(), expected);
    TearDown();
  }
}

TEST_F(EndToEnd, ADeviceDetachedBetweenStepsEndsTheListCleanly) {
  const RomCode a = owsim::MakeRomCode(0x28, 0x10);
  const RomCode b = owsim::MakeRomCode(0x28, 0x30);
  Start(Args({"--no-devices", "--device", "DS18B20:20:" + owsim::RomToString(a), "--device",
              "DS18B20:20:" + owsim::RomToString(b)}));
  SearchState state{};
  ASSERT_EQ(OWFindFirst(&state), 1);
  ASSERT_EQ(state.Found, 1);
  RomCode first{};
  std::memcpy(first.data(), state.RomCode, 8);
  ASSERT_EQ(sim_->Control("detach " + owsim::RomToString(first)), "ok");
  ASSERT_EQ(OWFindNext(&state), 1);
  ASSERT_EQ(state.Found, 1);
  RomCode second{};
  std::memcpy(second.data(), state.RomCode, 8);
  EXPECT_NE(second, first);
  EXPECT_TRUE(second == a || second == b);
  ASSERT_EQ(OWFindNext(&state), 1);
  EXPECT_EQ(state.Found, 0);
}

TEST_F(EndToEnd, NoAdapterFailsResetsAndReadsButNotWrites) {
  Start(Args({"--no-adapter"}));
  EXPECT_EQ(OWReset(), 0);
  EXPECT_EQ(OWGetLastError(), ErrNoEcho);
  EXPECT_EQ(OWSend(0xCC), 1);
  std::uint8_t value = 0;
  EXPECT_EQ(OWResive(&value), 0);
  EXPECT_EQ(OWGetLastError(), ErrNone);
  SearchState state{};
  EXPECT_EQ(OWFindFirst(&state), 0);
  EXPECT_EQ(OWGetLastError(), ErrNoEcho);
}

TEST_F(EndToEnd, AShortedLineShowsNoPresenceAndFindsNothing) {
  Start(Args({"--short"}));
  EXPECT_EQ(OWReset(), 0);
  EXPECT_EQ(OWGetLastError(), ErrNone);
  SearchState state{};
  EXPECT_EQ(OWFindFirst(&state), 1);
  EXPECT_EQ(state.Found, 0);
  ASSERT_EQ(sim_->Control("short off"), "ok");
  EXPECT_EQ(OWReset(), 1);
}

TEST_F(EndToEnd, LateEchoesOfAUsbAdapterStillReadRight) {
  Start(Args({"--latency-ms", "16", "--device", "DS18S20:-10.5"}));
  Convert();
  std::uint8_t pad[9];
  ASSERT_TRUE(ReadScratchpad(pad));
  const int raw = static_cast<std::int16_t>(pad[0] | pad[1] << 8);
  EXPECT_DOUBLE_EQ((raw >> 1) - 0.25 + (16 - pad[6]) / 16.0, -10.5);
  EXPECT_EQ(SearchAll().size(), 1u);
}

// A program killed in mid-exchange leaves its slot echoes on their way
// through a late adapter; the next program to open the port must not take
// them for the answer to its first reset.
TEST_F(EndToEnd, APredecessorKilledMidExchangeLeavesNoEchoForTheNextOpener) {
  Start(Args({"--latency-ms", "16", "--device", "DS18B20:20"}));
  ASSERT_EQ(OWClose(), 1);
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE(run);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (OWOpen(sim_->Path().c_str()) == 0 || OWReset() == 0) _exit(1);
      // Nine bytes of write slots: 72 echoes on their way when it dies.
      OWSend(0xCC);
      for (int i = 0; i < 9; ++i) OWSend(0xFF);
      raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the predecessor could not reach the bus";
    ASSERT_EQ(OWOpen(sim_->Path().c_str()), 1);
    EXPECT_EQ(OWReset(), 1) << "the sensor answers the reset";
    EXPECT_EQ(OWGetLastError(), ErrNone);
    ASSERT_EQ(OWClose(), 1);
  }
}

// A program killed while it loops over 255-byte blocks through a USB
// adapter's latency leaves a stream of slot echoes behind (0xFF has the form
// of a DS2480B's reset response): the next open still finds the passive
// adapter, and reads right.
TEST_F(EndToEnd, AnOpenAfterAKilledProgramsBlocksFindsThePassiveAdapterAndReadsRight) {
  unsetenv("WIRELINK_ADAPTER");
  Start(Args({"--latency-ms", "16", "--device", "DS18B20:-10.125"}));
  ASSERT_EQ(OWClose(), 1);
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE(run);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (OWOpen(sim_->Path().c_str()) == 0) _exit(1);
      std::uint8_t block[255];
      for (;;) {
        std::fill(std::begin(block), std::end(block), 0xFF);
        if (OWReset() == 0 || OWBlock(block, sizeof block) == 0) _exit(2);
      }
    }
    // Killed at a different point of its blocks each time.
    usleep(static_cast<useconds_t>(100'000 + 50'000 * run));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the predecessor could not reach the bus: " << status;
    ASSERT_EQ(OWOpen(sim_->Path().c_str()), 1);
    EXPECT_EQ(OWAdapter(), 1);
    // A read may fail, as any may on a loaded host, and is taken again as
    // every program here takes it; a value it gives is right.
    bool read = false;
    for (int attempt = 0; attempt < 3 && !read; ++attempt) {
      std::uint8_t pad[9];
      if (OWReset() == 0 || OWSend(0xCC) == 0 || OWSend(0x44) == 0 || !ReadScratchpad(pad)) continue;
      EXPECT_EQ(static_cast<std::int16_t>(pad[0] | pad[1] << 8), -162);
      read = true;
    }
    EXPECT_TRUE(read) << "code " << OWGetLastError();
    ASSERT_EQ(OWClose(), 1);
  }
}

TEST_F(EndToEnd, TheSimulatorSummarisesTheTraffic) {
  Start(Args({}));
  ASSERT_EQ(OWReset(), 1);
  ASSERT_EQ(OWSend(0xCC), 1);
  ASSERT_EQ(OWSend(0x44), 1);
  OWClose();
  const std::string summary = sim_->Stop();
  // Counted from the open: its probe, 0xC1 at 9600 baud, is one more byte,
  // a short low (a slot) and a reset pulse on the passive line.
  EXPECT_NE(summary.find("owsim: 18 bytes, 2 resets (2 with presence), 17 slots, 1 speed switches"), std::string::npos)
      << summary;
  EXPECT_NE(summary.find("Skip ROM 0xCC x1"), std::string::npos) << summary;
  EXPECT_NE(summary.find("Convert T 0x44 x1"), std::string::npos) << summary;
}

// Two sensors, so that Match ROM has one to pick: the second, at -10.125.
const RomCode kPicked = owsim::MakeRomCode(0x28, 0xB10C);

std::vector<std::string> TwoSensors(const std::vector<std::string>& line) {
  std::vector<std::string> args =
      Args({"--no-devices", "--device", "DS18B20:30:" + owsim::RomToString(owsim::MakeRomCode(0x28, 0x0A)),
            "--device", "DS18B20:-10.125:" + owsim::RomToString(kPicked)});
  args.insert(args.end(), line.begin(), line.end());
  return args;
}

// Match ROM, the code and Read Scratchpad, then `reads` bytes of 0xFF.
std::vector<std::uint8_t> MatchAndRead(std::size_t reads) {
  std::vector<std::uint8_t> block(10 + reads, 0xFF);
  block[0] = 0x55;
  std::copy(kPicked.begin(), kPicked.end(), block.begin() + 1);
  block[9] = 0xBE;
  return block;
}

// The scratchpad by byte calls; false on the first call that fails.
bool MatchAndReadByBytes(std::uint8_t (&pad)[9]) {
  if (OWReset() == 0 || OWSend(0x55) == 0) return false;
  for (std::uint8_t b : kPicked) {
    if (OWSend(b) == 0) return false;
  }
  if (OWSend(0xBE) == 0) return false;
  for (auto& b : pad) {
    if (OWResive(&b) == 0) return false;
  }
  return true;
}

struct BlockLine {
  const char* name;
  std::vector<std::string> line;  // owsim's timing options
};

void PrintTo(const BlockLine& c, std::ostream* os) { *os << c.name; }

class BlockEndToEnd : public EndToEnd, public ::testing::WithParamInterface<BlockLine> {};

// One block, or the longest, reads by Match ROM the scratchpad the byte
// calls read, through late adapters and USB packets alike.
TEST_P(BlockEndToEnd, ReadsTheScratchpadTheByteCallsRead) {
  Start(TwoSensors(GetParam().line));
  Convert();
  std::uint8_t pad[9];
  ASSERT_TRUE(MatchAndReadByBytes(pad)) << "code " << OWGetLastError();
  std::uint8_t crc = 0;
  for (std::uint8_t b : pad) OWCRC(&crc, b);
  ASSERT_EQ(crc, 0);
  EXPECT_EQ(RawTemperature(pad), -162);

  for (std::size_t reads : {std::size_t{9}, std::size_t{OWBlockMaxLength - 10}}) {
    SCOPED_TRACE(reads);
    std::vector<std::uint8_t> block = MatchAndRead(reads);
    ASSERT_EQ(OWReset(), 1);
    ASSERT_EQ(OWBlock(block.data(), static_cast<std::uint32_t>(block.size())), 1) << "code " << OWGetLastError();
    EXPECT_EQ(std::vector<std::uint8_t>(block.begin(), block.begin() + 10), MatchAndRead(0)) << "written as sent";
    EXPECT_EQ(std::vector<std::uint8_t>(block.begin() + 10, block.begin() + 19), std::vector<std::uint8_t>(pad, pad + 9));
    EXPECT_TRUE(std::all_of(block.begin() + 19, block.end(), [](std::uint8_t b) { return b == 0xFF; }))
        << "past the scratchpad nobody answers";
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, BlockEndToEnd,
                         ::testing::Values(BlockLine{"Latency0", {"--latency-ms", "0"}},
                                           BlockLine{"Latency2ms", {"--latency-ms", "2"}},
                                           BlockLine{"Latency16ms", {"--latency-ms", "16"}},
                                           BlockLine{"UsbFrames16ms", {"--usb-frame-ms", "16"}},
                                           BlockLine{"WireTime", {"--wire-time"}}),
                         [](const ::testing::TestParamInfo<BlockLine>& info) { return std::string(info.param.name); });

class BlockRoundTrips : public EndToEnd, public ::testing::WithParamInterface<BlockLine> {
 protected:
  // The round trips owsim counted for what `read` did on a fresh port.
  long long RoundTripsOf(const std::function<bool()>& read) {
    Start(TwoSensors(GetParam().line));
    EXPECT_TRUE(read()) << "code " << OWGetLastError();
    OWClose();
    const std::string summary = sim_->Stop();
    sim_.reset();
    return SummaryCount(summary, "round trips");
  }
};

// Through an adapter whose echoes take 16 ms, each wait for them is what a
// read costs: the block read waits twice, the byte calls once per byte read.
TEST_P(BlockRoundTrips, AreTwoForTheBlockReadAndTenForTheByteCalls) {
  const long long byBytes = RoundTripsOf([] {
    std::uint8_t pad[9];
    return MatchAndReadByBytes(pad);
  });
  const long long byBlock = RoundTripsOf([] {
    std::vector<std::uint8_t> block = MatchAndRead(9);
    return OWReset() == 1 && OWBlock(block.data(), static_cast<std::uint32_t>(block.size())) == 1;
  });
  std::printf("round trips of a scratchpad read: %lld by byte calls, %lld by a block\n", byBytes, byBlock);
  // Counted from the open, whose probe is one round trip.
  EXPECT_EQ(byBlock, 3) << "the probe, the reset and the block";
  EXPECT_GE(byBytes, 11) << "the probe, the reset and nine byte reads";
  // Write slots wait for nothing, so none ends a round trip; but a full USB
  // packet, or a scheduler's stall between two of them, can let their echoes
  // all come in before the next.
  EXPECT_LE(byBytes, 15) << "the 80 write slots cost (nearly) nothing";
}

INSTANTIATE_TEST_SUITE_P(Lines, BlockRoundTrips,
                         ::testing::Values(BlockLine{"Latency16ms", {"--latency-ms", "16"}},
                                           BlockLine{"UsbFrames16ms", {"--usb-frame-ms", "16"}}),
                         [](const ::testing::TestParamInfo<BlockLine>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wirelink::testing

namespace wirelink::testing {
namespace {

// A USB adapter pulled out: the simulator ends and its side of the
// pseudo-terminal closes. Every call then fails at once with a port failure.
TEST(LostAdapter, CallsFailFastWithPortFailures) {
  DriverUseSerialPort(nullptr);
  auto sim = std::make_unique<SimProcess>(std::vector<std::string>{"--conversion-scale", "0"});
  ASSERT_TRUE(sim->Started());
  ASSERT_EQ(OWOpen(sim->Path().c_str()), 1);
  ASSERT_EQ(OWReset(), 1);
  ASSERT_EQ(OWSend(0xCC), 1);
  sim->Kill();

  timespec t0{};
  clock_gettime(CLOCK_MONOTONIC, &t0);
  std::uint8_t value = 0;
  const OWBool resive = OWResive(&value);
  const std::int32_t resiveError = OWGetLastError();
  const OWBool reset = OWReset();
  const std::int32_t resetError = OWGetLastError();
  const OWBool send = OWSend(0xCC);
  const std::int32_t sendError = OWGetLastError();
  SearchState state{};
  const OWBool search = OWFindFirst(&state);
  const std::int32_t searchError = OWGetLastError();
  timespec t1{};
  clock_gettime(CLOCK_MONOTONIC, &t1);
  const double ms = (t1.tv_sec - t0.tv_sec) * 1e3 + (t1.tv_nsec - t0.tv_nsec) / 1e6;
  std::printf("lost adapter: OWResive %d/%d, OWReset %d/%d, OWSend %d/%d, OWFindFirst %d/%d in %.1f ms\n", resive,
              resiveError, reset, resetError, send, sendError, search, searchError, ms);
  EXPECT_EQ(resive, 0);
  EXPECT_EQ(reset, 0);
  EXPECT_NE(resetError, ErrNone);
  EXPECT_EQ(send, 0);
  EXPECT_EQ(search, 0);
  EXPECT_LT(ms, 500.0) << "a port failure, not a hang";
  EXPECT_EQ(OWClose(), 1);
}

// ---- A DS2480B behind the port ---------------------------------------------

// WIRELINK_ADAPTER as each test sets it, unset again after the port is closed.
class AdapterEndToEnd : public EndToEnd {
 protected:
  void TearDown() override {
    EndToEnd::TearDown();
    unsetenv("WIRELINK_ADAPTER");
  }
};

struct ChipLineCase {
  const char* name;
  std::vector<std::string> extra;  // owsim's line options
};

void PrintTo(const ChipLineCase& c, std::ostream* out) { *out << c.name; }

class Ds2480bEndToEnd : public AdapterEndToEnd, public ::testing::WithParamInterface<ChipLineCase> {};

// Match ROM, Read Scratchpad and its nine bytes as one block; false when the
// block fails or the CRC does not hold.
bool ReadScratchpadByBlock(const RomCode& rom, std::uint8_t (&pad)[9]) {
  std::uint8_t block[19] = {0x55};
  std::copy(rom.begin(), rom.end(), block + 1);
  block[9] = 0xBE;
  std::fill(block + 10, block + 19, 0xFF);
  if (OWReset() != 1 || OWBlock(block, sizeof block) != 1) return false;
  std::copy(block + 10, block + 19, pad);
  std::uint8_t crc = 0;
  for (std::uint8_t b : pad) OWCRC(&crc, b);
  return crc == 0;
}

TEST_P(Ds2480bEndToEnd, FindsEveryDeviceAndReadsEveryScratchpadInOneBlock) {
  setenv("WIRELINK_ADAPTER", "ds2480b", 1);
  std::vector<std::string> args = Args({"--adapter", "ds2480b", "--device", "DS18B20:21.5", "--device",
                                        "DS18B20:-10.125", "--device", "DS18S20:-5", "--device", "DS1822:30"});
  args.insert(args.end(), GetParam().extra.begin(), GetParam().extra.end());
  Start(args);
  EXPECT_EQ(OWAdapter(), 2);
  using owsim::DefaultRomCode;
  using owsim::DeviceKind;
  std::vector<RomCode> expected = {DefaultRomCode(DeviceKind::DS18B20, 0), DefaultRomCode(DeviceKind::DS18B20, 1),
                                   DefaultRomCode(DeviceKind::DS18S20, 0), DefaultRomCode(DeviceKind::DS1822, 0)};
  std::sort(expected.begin(), expected.end(), testsupport::BusOrderLess);
  EXPECT_EQ(SearchAll(), expected);

  ASSERT_EQ(OWReset(), 1);
  std::uint8_t convert[2] = {0xCC, 0x44};
  ASSERT_EQ(OWBlock(convert, 2), 1);
  struct Reading {
    RomCode rom;
    std::int16_t raw;  // the temperature register
  };
  for (const Reading& r :
       {Reading{DefaultRomCode(DeviceKind::DS18B20, 0), 344}, Reading{DefaultRomCode(DeviceKind::DS18B20, 1), -162},
        Reading{DefaultRomCode(DeviceKind::DS18S20, 0), -10}, Reading{DefaultRomCode(DeviceKind::DS1822, 0), 480}}) {
    std::uint8_t pad[9] = {};
    ASSERT_TRUE(ReadScratchpadByBlock(r.rom, pad)) << "code " << OWGetLastError();
    EXPECT_EQ(static_cast<std::int16_t>(pad[0] | pad[1] << 8), r.raw);
  }
  EXPECT_EQ(OWClose(), 1);
  EXPECT_EQ(OWAdapter(), 0);
  const std::string summary = sim_->Stop();
  // The conversion's command goes as eight single bits, the strong pull-up behind the last.
  EXPECT_EQ(SummaryCount(summary, "single bits"), 8) << summary;
  EXPECT_EQ(SummaryCount(summary, "search accelerator steps"), 4) << summary;
  EXPECT_EQ(SummaryCount(summary, "lost to the busy chip"), 0) << summary;
}

INSTANTIATE_TEST_SUITE_P(Lines, Ds2480bEndToEnd,
                         ::testing::Values(ChipLineCase{"direct", {}},
                                           ChipLineCase{"usb_16ms", {"--latency-ms", "16"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A parasite-powered part behind the chip converts on its strong pull-up
// alone: held from the last slot of Convert T while the host is silent, and
// ended by the next reset.
TEST_P(Ds2480bEndToEnd, AParasitePartConvertsUnderTheStrongPullUp) {
  setenv("WIRELINK_ADAPTER", "ds2480b", 1);
  // The data sheet's conversion time: a pull-up that ended early would show.
  std::vector<std::string> args = {"--adapter", "ds2480b", "--device", "DS18B20:21.5:parasite"};
  args.insert(args.end(), GetParam().extra.begin(), GetParam().extra.end());
  Start(args);
  ASSERT_EQ(OWReset(), 1);
  std::uint8_t convert[2] = {0xCC, 0x44};
  ASSERT_EQ(OWBlock(convert, 2), 1) << "code " << OWGetLastError();
  usleep(800'000);
  std::uint8_t pad[9] = {};
  ASSERT_TRUE(ReadScratchpadByBlock(owsim::DefaultRomCode(owsim::DeviceKind::DS18B20, 0), pad))
      << "code " << OWGetLastError();
  EXPECT_EQ(static_cast<std::int16_t>(pad[0] | pad[1] << 8), 344);
  EXPECT_EQ(OWClose(), 1);
  const std::string summary = sim_->Stop();
  EXPECT_NE(summary.find(": 1 conversions completed, 0 lost"), std::string::npos) << summary;
  EXPECT_EQ(SummaryCount(summary, "strong pull-ups"), 1) << summary;
}

// With the variable unset, the probe at open finds the chip, whether owsim
// has just come up (the probe is its calibration) or a previous open left it
// calibrated (the probe is a reset, answered).
TEST_P(Ds2480bEndToEnd, IsFoundWithoutTheVariable) {
  unsetenv("WIRELINK_ADAPTER");
  std::vector<std::string> args = Args({"--adapter", "ds2480b", "--device", "DS18B20:21.5"});
  args.insert(args.end(), GetParam().extra.begin(), GetParam().extra.end());
  Start(args);
  for (int open = 0; open < 2; ++open) {
    SCOPED_TRACE(open);
    if (open > 0) {
      ASSERT_EQ(OWOpen(sim_->Path().c_str()), 1) << "code " << OWGetLastError();
    }
    EXPECT_EQ(OWAdapter(), 2);
    EXPECT_EQ(OWAdapterRevision(), 3) << "owsim's chip revision";
    EXPECT_EQ(SearchAll().size(), 1u);
    EXPECT_EQ(OWClose(), 1);
  }
}

// The round trips owsim counts, from the open on, through either adapter
// with the variable unset, for an open alone, a scan of three devices and a
// scratchpad read by Match ROM; a DS2480B takes one per search step.
struct TripCase {
  const char* adapter;
  const char* latencyMs;
};

class RoundTripsByAdapter : public AdapterEndToEnd, public ::testing::WithParamInterface<TripCase> {
 protected:
  long long RoundTripsOf(const std::function<void()>& work) {
    unsetenv("WIRELINK_ADAPTER");
    Start(Args({"--adapter", GetParam().adapter, "--latency-ms", GetParam().latencyMs, "--device", "DS18B20:21.5",
                "--device", "DS18B20:-10.125", "--device", "DS18S20:-5"}));
    work();
    EXPECT_EQ(OWClose(), 1);
    const std::string summary = sim_->Stop();
    sim_.reset();
    return SummaryCount(summary, "round trips");
  }
};

TEST_P(RoundTripsByAdapter, OfAnOpenAScanAndAScratchpadRead) {
  const bool chip = std::string(GetParam().adapter) == "ds2480b";
  const long long open = RoundTripsOf([chip] { EXPECT_EQ(OWAdapter(), chip ? 2 : 1); });
  const long long scan = RoundTripsOf([this] { EXPECT_EQ(SearchAll().size(), 3u); });
  const auto reads = [this](int count) {
    return RoundTripsOf([count] {
      for (int i = 0; i < count; ++i) {
        std::uint8_t pad[9] = {};
        EXPECT_TRUE(ReadScratchpadByBlock(owsim::DefaultRomCode(owsim::DeviceKind::DS18B20, 0), pad));
      }
    });
  };
  const long long read = reads(1);
  const long long twoReads = reads(2);
  std::printf(
      "round trips through the %s adapter at %s ms, from the open: open %lld, scan of 3 %lld, "
      "scratchpad read %lld, two reads %lld\n",
      GetParam().adapter, GetParam().latencyMs, open, scan, read, twoReads);
  // owsim counts a round trip when a write comes after it has sent every
  // reply owed. With no latency its replies go out at once, so a master that
  // writes twice before it reads (the DS2480B's restart, a byte that waits
  // for no response) is counted twice whenever the host is slow to write the
  // second time; the counts hold only where the adapter's latency keeps the
  // replies back until the host has written all it meant to.
  if (std::string(GetParam().latencyMs) == "0") return;
  // Each read is the reset and the block; the open's restart and the close's
  // way back to command mode are counted once more or once less as the
  // host's and owsim's timing falls, so two reads are held to four round
  // trips and that one.
  EXPECT_LE(twoReads - open, 5) << "two reads: the reset and the block each";
  EXPECT_GE(twoReads - open, 3) << "two reads: the reset and the block each";
  if (chip) {
    // The chip's calibration and configuration in one round trip, and one a
    // search step: the first step's reset tells presence. A fresh chip takes
    // the probe for its calibration and answers nothing, which owsim may
    // count as one more as the host's timing falls.
    EXPECT_LE(scan, 5) << "the open and one round trip a search step";
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, RoundTripsByAdapter,
                         ::testing::Values(TripCase{"ds2480b", "0"}, TripCase{"ds2480b", "16"},
                                           TripCase{"passive", "0"}, TripCase{"passive", "16"}),
                         [](const auto& info) {
                           return std::string(info.param.adapter) + "_" + info.param.latencyMs + "ms";
                         });

// Responses lost or damaged on the way fail the exchange they belong to; the
// chip is restarted and the next read is right. No read gives a wrong value.
TEST_F(AdapterEndToEnd, LostAndDamagedResponsesNeverGiveAWrongReading) {
  setenv("WIRELINK_ADAPTER", "ds2480b", 1);
  Start(Args(
      {"--adapter", "ds2480b", "--device", "DS18B20:-10.125", "--drop", "0.005", "--flip", "0.005", "--seed", "3"}));
  const RomCode rom = owsim::DefaultRomCode(owsim::DeviceKind::DS18B20, 0);
  int right = 0;
  int failed = 0;
  for (int i = 0; i < 60; ++i) {
    std::uint8_t convert[2] = {0xCC, 0x44};
    if (OWReset() != 1 || OWBlock(convert, 2) != 1) {
      ++failed;
      continue;
    }
    std::uint8_t pad[9] = {};
    if (!ReadScratchpadByBlock(rom, pad)) {
      ++failed;
      continue;
    }
    ASSERT_EQ(static_cast<std::int16_t>(pad[0] | pad[1] << 8), -162) << "read " << i;
    ++right;
  }
  EXPECT_EQ(OWClose(), 1);
  const std::string summary = sim_->Stop();
  std::printf("faulty DS2480B line: %d right, %d failed\n", right, failed);
  EXPECT_GT(failed, 0) << "the faults were met: " << summary;
  EXPECT_GT(right, 30) << "the chip is restarted after each fault: " << summary;
}

// The variable unset, or naming the passive adapter, keeps the passive master.
TEST_F(AdapterEndToEnd, WithoutTheVariableThePassiveAdapterServes) {
  for (const char* value : {static_cast<const char*>(nullptr), "auto", "passive"}) {
    SCOPED_TRACE(value != nullptr ? value : "unset");
    if (value != nullptr) {
      setenv("WIRELINK_ADAPTER", value, 1);
    } else {
      unsetenv("WIRELINK_ADAPTER");
    }
    Start(Args({"--device", "DS18B20:20"}));
    EXPECT_EQ(OWAdapter(), 1);
    EXPECT_EQ(OWAdapterRevision(), 0);
    EXPECT_EQ(SearchAll().size(), 1u);
    EXPECT_EQ(OWClose(), 1);
  }
}

// The wrong kind of adapter named gives an error, never a presence or a device.
TEST_F(AdapterEndToEnd, TheWrongMasterForTheAdapterFailsClearly) {
  struct Case {
    const char* variable;
    const char* simAdapter;
  };
  for (const Case& c : {Case{"ds2480b", "passive"}, Case{"passive", "ds2480b"}}) {
    SCOPED_TRACE(c.variable);
    setenv("WIRELINK_ADAPTER", c.variable, 1);
    Start(Args({"--adapter", c.simAdapter, "--device", "DS18B20:20"}));
    EXPECT_EQ(OWReset(), 0);
    EXPECT_NE(OWGetLastError(), ErrNone);
    SearchState state{};
    EXPECT_EQ(OWFindFirst(&state), 0);
    EXPECT_EQ(state.Found, 0);
    EXPECT_EQ(OWClose(), 1);
  }
}

}  // namespace
}  // namespace wirelink::testing
