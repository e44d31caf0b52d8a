// The driver through the POSIX backend against the bus simulator, over a
// real pseudo-terminal.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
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

TEST_F(EndToEnd, TheSimulatorSummarisesTheTraffic) {
  Start(Args({}));
  ASSERT_EQ(OWReset(), 1);
  ASSERT_EQ(OWSend(0xCC), 1);
  ASSERT_EQ(OWSend(0x44), 1);
  OWClose();
  const std::string summary = sim_->Stop();
  EXPECT_NE(summary.find("owsim: 17 bytes, 1 resets (1 with presence), 16 slots, 1 speed switches"), std::string::npos)
      << summary;
  EXPECT_NE(summary.find("Skip ROM 0xCC x1"), std::string::npos) << summary;
  EXPECT_NE(summary.find("Convert T 0x44 x1"), std::string::npos) << summary;
}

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

}  // namespace
}  // namespace wirelink::testing
