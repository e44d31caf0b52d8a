// owsim as a process, byte by byte through its pseudo-terminal without the
// driver: its timing controls, and what careless or hostile clients do to it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "sim_process.h"

namespace wirelink::testing {
namespace {

constexpr std::uint8_t kReset = 0xF0;     // at 9600 baud: a reset pulse
constexpr std::uint8_t kIdleSlot = 0xFF;  // at 9600 baud: a slot nobody answers, echoed as 0xFF

bool IsPresence(std::uint8_t echo) { return echo != kReset && echo >= 0x10 && echo <= 0xE0; }

long long NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The simulator's terminal, opened raw at 9600 baud as a driver opens it.
class RawPort {
 public:
  explicit RawPort(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios tio{};
    if (fd_ < 0 || tcgetattr(fd_, &tio) != 0) return;
    cfmakeraw(&tio);
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    if (tcsetattr(fd_, TCSANOW, &tio) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~RawPort() {
    if (fd_ >= 0) close(fd_);
  }
  RawPort(const RawPort&) = delete;
  RawPort& operator=(const RawPort&) = delete;

  bool IsOpen() const { return fd_ >= 0; }

  // The line's speed from now on, as a driver switches between the reset's
  // 9600 baud and the slots' 115200.
  bool SetSpeed(speed_t speed) {
    termios tio{};
    if (tcgetattr(fd_, &tio) != 0) return false;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    return tcsetattr(fd_, TCSADRAIN, &tio) == 0;
  }

  // Writes as much of `size` bytes of `value` as the terminal takes before
  // timeoutMs has passed; returns how many it took.
  std::size_t Write(std::uint8_t value, std::size_t size, int timeoutMs) {
    const std::vector<std::uint8_t> chunk(std::min<std::size_t>(size, 4096), value);
    const long long deadline = NowMs() + timeoutMs;
    std::size_t done = 0;
    while (done < size) {
      const long long left = deadline - NowMs();
      pollfd pfd{fd_, POLLOUT, 0};
      if (left <= 0 || poll(&pfd, 1, static_cast<int>(left)) <= 0) break;
      const ssize_t n = write(fd_, chunk.data(), std::min(chunk.size(), size - done));
      if (n < 0 && errno == EAGAIN) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

  // Writes `bytes` as one burst, as a driver writes a block; false when the
  // terminal did not take them all within timeoutMs.
  bool WriteBytes(const std::vector<std::uint8_t>& bytes, int timeoutMs) {
    const long long deadline = NowMs() + timeoutMs;
    std::size_t done = 0;
    while (done < bytes.size()) {
      const long long left = deadline - NowMs();
      pollfd pfd{fd_, POLLOUT, 0};
      if (left <= 0 || poll(&pfd, 1, static_cast<int>(left)) <= 0) return false;
      const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EAGAIN) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // The bytes that arrive within timeoutMs, at most `count`.
  std::vector<std::uint8_t> Read(std::size_t count, int timeoutMs) {
    std::vector<std::uint8_t> got;
    const long long deadline = NowMs() + timeoutMs;
    while (got.size() < count) {
      const long long left = deadline - NowMs();
      pollfd pfd{fd_, POLLIN, 0};
      if (left <= 0 || poll(&pfd, 1, static_cast<int>(left)) <= 0) break;
      std::uint8_t chunk[4096];
      const ssize_t n = read(fd_, chunk, std::min(sizeof chunk, count - got.size()));
      if (n < 0 && errno == EAGAIN) continue;
      if (n <= 0) break;
      got.insert(got.end(), chunk, chunk + n);
    }
    return got;
  }

  // The first byte other than `skip` that arrives within timeoutMs.
  std::optional<std::uint8_t> FirstOtherThan(std::uint8_t skip, int timeoutMs) {
    const long long deadline = NowMs() + timeoutMs;
    for (long long left = timeoutMs; left > 0; left = deadline - NowMs()) {
      for (std::uint8_t b : Read(4096, static_cast<int>(std::min(left, 200LL)))) {
        if (b != skip) return b;
      }
    }
    return std::nullopt;
  }

  // Sends resets until one is answered with an echo other than the idle
  // slots' 0xFF that matches `wanted` (up to 30 s; each reset may be lost
  // while a flood's echoes still fill the simulator). The last such echo.
  template <typename Pred>
  std::optional<std::uint8_t> ResetUntil(Pred wanted) {
    std::optional<std::uint8_t> last;
    const long long deadline = NowMs() + 30000;
    while (NowMs() < deadline) {
      if (Write(kReset, 1, 5000) != 1) return last;
      const auto echo = FirstOtherThan(kIdleSlot, 2000);
      if (echo) last = echo;
      if (echo && wanted(*echo)) return echo;
    }
    return last;
  }

 private:
  int fd_ = -1;
};

// ---- Latency spikes and USB packets ---------------------------------------------

struct LateCase {
  const char* name;
  std::vector<std::string> args;
  const char* before;   // a control line before the first byte, or ""
  const char* between;  // one between the first byte and the second, or ""
};

void PrintTo(const LateCase& c, std::ostream* out) { *out << c.name; }

class LateEchoes : public ::testing::TestWithParam<LateCase> {};

// Each case holds echoes for 1500 ms. Lower bounds only: an echo early is a
// fault whatever the machine's load.
TEST_P(LateEchoes, EchoesOfTheBytesTakenMeanwhileComeLateAndInOrder) {
  std::vector<std::string> args = {"--device", "DS18B20:20"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  SimProcess sim(args);
  ASSERT_TRUE(sim.Started());
  RawPort port(sim.Path());
  ASSERT_TRUE(port.IsOpen());
  if (*GetParam().before != '\0') {
    ASSERT_EQ(sim.Control(GetParam().before), "ok");
  }

  ASSERT_EQ(port.Write(kReset, 1, 5000), 1u);
  if (*GetParam().between != '\0') {
    ASSERT_EQ(sim.Control(GetParam().between), "ok");
  }
  ASSERT_EQ(port.Write(kIdleSlot, 1, 5000), 1u);
  EXPECT_EQ(port.Read(2, 500), std::vector<std::uint8_t>{}) << "an echo before its 1500 ms";
  const auto echoes = port.Read(2, 10000);
  ASSERT_EQ(echoes.size(), 2u);
  EXPECT_TRUE(IsPresence(echoes[0])) << int{echoes[0]};
  EXPECT_EQ(echoes[1], kIdleSlot) << "the second echo overtook the first";
}

INSTANTIATE_TEST_SUITE_P(
    Table, LateEchoes,
    ::testing::Values(LateCase{"stall_line_then_ended", {}, "stall 1500 60000", "stall 0 0"},
                      LateCase{"spikes_option_first_at_the_start", {"--spikes", "1500:59000:60000"}, "", ""},
                      LateCase{"usb_frame_option", {"--usb-frame-ms", "1500"}, "", ""},
                      LateCase{"usb_frame_line", {}, "usb-frame 1500", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UsbPacket, AFullPacketGoesAtOnceAndSwitchingOffHandsOverWhatIsHeld) {
  SimProcess sim({"--device", "DS18B20:20", "--usb-frame-ms", "10000"});
  ASSERT_TRUE(sim.Started());
  RawPort port(sim.Path());
  ASSERT_TRUE(port.IsOpen());
  ASSERT_EQ(port.Write(kIdleSlot, 62, 5000), 62u);
  EXPECT_EQ(port.Read(62, 5000), std::vector<std::uint8_t>(62, kIdleSlot)) << "62 echoes fill a packet: no 10 s wait";
  ASSERT_EQ(port.Write(kIdleSlot, 1, 5000), 1u);
  EXPECT_EQ(port.Read(1, 500), std::vector<std::uint8_t>{}) << "one echo alone waits for the timer";
  ASSERT_EQ(sim.Control("usb-frame off"), "ok");
  EXPECT_EQ(port.Read(1, 5000), std::vector<std::uint8_t>{kIdleSlot}) << "switching packets off did not hand over the held echo";
}

// ---- Brown-outs ------------------------------------------------------------------

// What a brown-out does to conversions is the bus model's tests' business;
// here, that owsim takes the orders and answers them as the other controls.
TEST(BrownOut, ControlLinesAreAnsweredAndAnUnknownDeviceIsNamedAsSuch) {
  const std::string rom = "28DEC0DE000000FF";  // a DS18B20 code with its CRC
  SimProcess sim({"--device", "DS18B20:20:" + rom, "--device", "DS18S20:20"});
  ASSERT_TRUE(sim.Started());
  struct Case {
    std::string line;
    std::string reply;  // the whole reply, or its start up to the colon for errors
  };
  for (const Case& c : {Case{"brownout all 3", "ok"}, Case{"brownout " + rom + " 0", "ok"},
                        Case{"brownout all 0", "ok"}, Case{"brownout 2800000000000000 1", "error:"},
                        Case{"brownout 28FFFFFFFFFFFF0C 1", "error: no such device"},
                        Case{"brownout all", "error:"}, Case{"brownout all -2", "error:"},
                        Case{"brownout all 1 07FF", "ok"}, Case{"brownout " + rom + " 1 power-up", "ok"},
                        Case{"brownout all 1 7FF", "error:"}}) {
    const std::string reply = sim.Control(c.line);
    EXPECT_EQ(reply.substr(0, c.reply.size()), c.reply) << c.line << " -> " << reply;
    if (c.reply == "ok") {
      EXPECT_EQ(reply, "ok") << c.line;
    }
  }
}

struct BrownOutOptionCase {
  const char* name;
  const char* order;
  bool starts;
};

void PrintTo(const BrownOutOptionCase& c, std::ostream* out) { *out << c.name; }

class BrownOutOption : public ::testing::TestWithParam<BrownOutOptionCase> {};

TEST_P(BrownOutOption, IsTakenForDevicesOnTheLineAndRefusedOtherwise) {
  SimProcess sim({"--device", "DS18B20:20:28DEC0DE000000FF", "--brownout", GetParam().order});
  EXPECT_EQ(sim.Started(), GetParam().starts);
  const std::string err = sim.Stop();
  if (!GetParam().starts) {
    EXPECT_EQ(sim.ExitStatus(), 2) << err;
    EXPECT_NE(err.find("--brownout"), std::string::npos) << err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BrownOutOption,
    ::testing::Values(BrownOutOptionCase{"all", "all:2", true}, BrownOutOptionCase{"its_device", "28DEC0DE000000FF:1", true},
                      BrownOutOptionCase{"unfinished_at_07FF", "all:2:07FF", true},
                      BrownOutOptionCase{"an_unknown_ending", "all:2:85", false},
                      BrownOutOptionCase{"a_device_not_there", "28FFFFFFFFFFFF0C:1", false},
                      BrownOutOptionCase{"no_count", "all", false}, BrownOutOptionCase{"bad_count", "all:x", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Parasite power --------------------------------------------------------------

struct ParasiteCase {
  const char* name;
  const char* device;
  bool pollReadsDone;        // the first read slot after Convert T
  const char* summary;       // a line of the summary at exit, or "" for none about parasite power
};

void PrintTo(const ParasiteCase& c, std::ostream* out) { *out << c.name; }

class ParasitePower : public ::testing::TestWithParam<ParasiteCase> {};

// Skip ROM, Convert T and one poll, byte by byte as a driver sends them: a
// parasite part reads done at once and loses its conversion to the poll's
// slot, which the summary and the log say.
TEST_P(ParasitePower, APollDuringTheConversionIsCountedAgainstIt) {
  char dir[] = "/tmp/owsim-parasite-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string log = std::string(dir) + "/bytes.log";
  // 7.5 s a conversion: the poll comes within it however slow the machine.
  SimProcess sim({"--device", GetParam().device, "--log", log, "--conversion-scale", "10"});
  ASSERT_TRUE(sim.Started());
  RawPort port(sim.Path());
  ASSERT_TRUE(port.IsOpen());
  ASSERT_EQ(port.Write(kReset, 1, 5000), 1u);
  const auto presence = port.Read(1, 5000);
  ASSERT_EQ(presence.size(), 1u);
  EXPECT_TRUE(IsPresence(presence[0])) << int{presence[0]};

  ASSERT_TRUE(port.SetSpeed(B115200));
  for (std::uint8_t command : std::initializer_list<std::uint8_t>{0xCC, 0x44}) {
    for (int bit = 0; bit < 8; ++bit) ASSERT_EQ(port.Write(((command >> bit) & 1) ? 0xFF : 0x00, 1, 5000), 1u);
  }
  ASSERT_EQ(port.Read(16, 5000).size(), 16u);
  ASSERT_EQ(port.Write(0xFF, 1, 5000), 1u);
  const auto poll = port.Read(1, 5000);
  ASSERT_EQ(poll.size(), 1u);
  EXPECT_EQ((poll[0] & 1) != 0, GetParam().pollReadsDone) << int{poll[0]};

  const std::string summary = sim.Stop();
  std::string logged;
  for (std::ifstream in(log); std::getline(in, logged);) {
    if (logged.find("parasite work lost") != std::string::npos) break;
  }
  if (*GetParam().summary != '\0') {
    EXPECT_NE(summary.find(GetParam().summary), std::string::npos) << summary;
    EXPECT_NE(logged.find(" FF FF parasite work lost"), std::string::npos) << "the poll's byte is not marked in the log";
  } else {
    EXPECT_EQ(summary.find("parasite"), std::string::npos) << summary;
  }
  (void)unlink(log.c_str());
  (void)rmdir(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParasitePower,
    ::testing::Values(ParasiteCase{"parasite", "DS18B20:21.5:28DEC0DE000000FF:parasite", true,
                                   "owsim: parasite 28DEC0DE000000FF: 0 conversions completed, 1 lost to a low line; "
                                   "0 EEPROM copies completed, 0 lost"},
                      ParasiteCase{"powered", "DS18B20:21.5:28DEC0DE000000FF", false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct DeviceOptionCase {
  const char* name;
  const char* device;
  bool starts;
};

void PrintTo(const DeviceOptionCase& c, std::ostream* out) { *out << c.name; }

class DeviceOption : public ::testing::TestWithParam<DeviceOptionCase> {};

TEST_P(DeviceOption, IsTakenOrRefusedAsUsage) {
  SimProcess sim({"--device", GetParam().device});
  EXPECT_EQ(sim.Started(), GetParam().starts);
  const std::string err = sim.Stop();
  if (GetParam().starts) {
    EXPECT_NE(err.find("owsim: "), std::string::npos) << err;
  } else {
    EXPECT_EQ(sim.ExitStatus(), 2) << err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeviceOption,
    ::testing::Values(DeviceOptionCase{"clone_on_parasite_power", "DS18B20/B1:20:parasite", true},
                      DeviceOptionCase{"thermocouple", "MAX31850:1000.5:address=3,cold=-12.5,fault=open", true},
                      DeviceOptionCase{"thermocouple_out_of_range", "MAX31850:2000", false},
                      DeviceOptionCase{"address_pins_on_a_ds18b20", "DS18B20:20:address=3", false},
                      DeviceOptionCase{"unknown_option", "DS18B20:20:sleepy", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Values as people type them ----------------------------------------------

// strtod took "set 0x1F" as 31 degrees and "1e3" as a thousand conversions;
// a bare "detach" was an unknown command. Each is refused, saying why.
TEST(ControlValues, AreTakenInPlainDecimalAndAVerbSaysWhatItNeeds) {
  const std::string rom = "28DEC0DE000000FF";
  SimProcess sim({"--device", "DS18B20:20:" + rom});
  ASSERT_TRUE(sim.Started());
  struct Case {
    std::string line;
    std::string reply;
  };
  for (const Case& c : {Case{"set 0x1F", "error: not a temperature: '0x1F'"},
                        Case{"set " + rom + " 2.5e1", "error: not a temperature: '2.5e1'"},
                        Case{"brownout " + rom + " 1e3",
                             "error: a brown-out takes a count of conversions, 0..1000000: '1e3'"},
                        Case{"latency 0x10", "error: latency takes whole milliseconds, 0..10000"},
                        Case{"detach", "error: detach takes ROM|all"},
                        Case{"set", "error: set takes [ROM] TEMP"}}) {
    EXPECT_EQ(sim.Control(c.line), c.reply) << c.line;
  }
}

struct ValueOptionCase {
  const char* name;
  std::vector<std::string> args;
  const char* said;  // on standard error, with status 2
};

void PrintTo(const ValueOptionCase& c, std::ostream* out) { *out << c.name; }

class ValueOption : public ::testing::TestWithParam<ValueOptionCase> {};

TEST_P(ValueOption, IsRefusedAsUsageUnlessPlainDecimal) {
  SimProcess sim(GetParam().args);
  EXPECT_FALSE(sim.Started());
  const std::string err = sim.Stop();
  EXPECT_EQ(sim.ExitStatus(), 2) << err;
  EXPECT_NE(err.find(GetParam().said), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ValueOption,
    ::testing::Values(
        ValueOptionCase{"hex_temperature", {"--device", "DS18B20:0x1F"}, "not a temperature: '0x1F'"},
        ValueOptionCase{"brownout_exponent", {"--brownout", "all:1e3"}, "--brownout: a brown-out takes a count"},
        ValueOptionCase{"latency_hex", {"--latency-ms", "0x10"}, "--latency-ms takes whole milliseconds"},
        ValueOptionCase{"probability_exponent", {"--drop", "1e-3"}, "--drop takes a probability from 0 to 1"},
        ValueOptionCase{"scale_inf", {"--conversion-scale", "inf"}, "--conversion-scale takes a factor"},
        ValueOptionCase{"seed_words", {"--seed", "abc"}, "--seed takes a whole number in plain decimal"},
        ValueOptionCase{"seed_negative", {"--seed", "-1"}, "--seed takes a whole number in plain decimal"},
        ValueOptionCase{"seed_too_large", {"--seed", "18446744073709551616"}, "--seed takes a whole number"}),
    [](const auto& info) { return std::string(info.param.name); });

// A log on a full disk was lost without a word. The first write that fails
// is told once on standard error, and the bus goes on answering.
TEST(Log, AWriteThatFailsIsToldOnceAndTheBusGoesOn) {
  SimProcess sim({"--log", "/dev/full"});
  ASSERT_TRUE(sim.Started());
  RawPort port(sim.Path());
  ASSERT_TRUE(port.IsOpen());
  // Enough bytes for several of the log's buffers.
  for (int round = 0; round < 4; ++round) {
    ASSERT_EQ(port.Write(kIdleSlot, 512, 5000), 512u);
    EXPECT_EQ(port.Read(512, 5000).size(), 512u) << "round " << round;
  }
  EXPECT_TRUE(port.ResetUntil(IsPresence)) << "the bus still answers";
  const std::string err = sim.Stop();
  const std::string told =
      "owsim: cannot write the log /dev/full: " + std::string(std::strerror(ENOSPC)) + "; the log stops here\n";
  EXPECT_NE(err.find(told), std::string::npos) << err;
  EXPECT_EQ(err.find(told), err.rfind(told)) << "told once:\n" << err;
  EXPECT_EQ(err.find("owsim: cannot write the log", err.find(told) + 1), std::string::npos) << err;
}

// ---- The DS2480B adapter ----------------------------------------------------------

// The chip's commands and responses are the model's tests' business; here,
// that owsim serves them through its terminal with its options and control
// lines, follows the host's rate, and powers the chip from the port.
struct ChipStep {
  enum Kind { Write, Control, Reopen } kind;
  std::vector<std::uint8_t> bytes;      // Write: one burst at `speed`
  speed_t speed;
  std::vector<std::uint8_t> responses;  // Write: all that comes back; none: nothing within 300 ms
  int quietMs = 0;                      // Write: nothing comes back before this
  bool anyValues = false;               // Write: only their number counts
  std::string line = {};                // Control: answered "ok" ("ok ROM" for attach)
};

ChipStep Send(std::vector<std::uint8_t> bytes, std::vector<std::uint8_t> responses, speed_t speed = B9600) {
  return {ChipStep::Write, std::move(bytes), speed, std::move(responses)};
}
ChipStep Obey(const std::string& line) { return {ChipStep::Control, {}, B9600, {}, 0, false, line}; }

struct Ds2480bCase {
  const char* name;
  std::vector<std::string> args;  // besides --adapter ds2480b and a DS18B20
  std::vector<ChipStep> steps;
  const char* summary;  // a part of the summary at exit
};

void PrintTo(const Ds2480bCase& c, std::ostream* out) { *out << c.name; }

class Ds2480bAdapter : public ::testing::TestWithParam<Ds2480bCase> {};

constexpr std::uint8_t kCalibrate = 0xC1;
constexpr std::uint8_t kChipReset = 0xC1;
constexpr std::uint8_t kPresent = 0xCD;  // revision 3, presence
constexpr std::uint8_t kShorted = 0xCC;

TEST_P(Ds2480bAdapter, ServesTheChipThroughTheTerminal) {
  std::vector<std::string> args = {"--adapter", "ds2480b", "--device", "DS18B20:20"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  SimProcess sim(args);
  ASSERT_TRUE(sim.Started());
  auto port = std::make_unique<RawPort>(sim.Path());
  ASSERT_TRUE(port->IsOpen());
  int n = 0;
  for (const ChipStep& step : GetParam().steps) {
    ++n;
    switch (step.kind) {
      case ChipStep::Control:
        ASSERT_EQ(sim.Control(step.line).substr(0, 2), "ok") << "step " << n << ": " << step.line;
        break;
      case ChipStep::Reopen:
        port.reset();  // closed before the new one opens: the host let go of the port
        port = std::make_unique<RawPort>(sim.Path());
        ASSERT_TRUE(port->IsOpen());
        break;
      case ChipStep::Write: {
        ASSERT_TRUE(port->SetSpeed(step.speed)) << "step " << n;
        ASSERT_TRUE(port->WriteBytes(step.bytes, 5000)) << "step " << n;
        if (step.quietMs > 0) {
          EXPECT_EQ(port->Read(1, step.quietMs), std::vector<std::uint8_t>{}) << "step " << n << ": too early";
        }
        const auto got = port->Read(std::max<std::size_t>(step.responses.size(), 1), step.responses.empty() ? 300 : 5000);
        if (step.anyValues) {
          EXPECT_EQ(got.size(), step.responses.size()) << "step " << n;
        } else {
          EXPECT_EQ(got, step.responses) << "step " << n;
        }
        break;
      }
    }
  }
  const std::string summary = sim.Stop();
  EXPECT_NE(summary.find(GetParam().summary), std::string::npos) << summary;
}

ChipStep Reopen() { return {ChipStep::Reopen, {}, B9600, {}}; }

INSTANTIATE_TEST_SUITE_P(
    Table, Ds2480bAdapter,
    ::testing::Values(
        Ds2480bCase{"calibration_then_a_reset",
                    {},
                    {Send({kCalibrate}, {}), Send({kChipReset}, {kPresent})},
                    "owsim: DS2480B: 1 resets, 0 single bits"},
        Ds2480bCase{"short_option", {"--short"}, {Send({kCalibrate}, {}), Send({kChipReset}, {kShorted})}, "1 resets"},
        Ds2480bCase{"short_on_and_off",
                    {},
                    {Send({kCalibrate}, {}), Obey("short on"), Send({kChipReset}, {kShorted}), Obey("short off"),
                     Send({kChipReset}, {kPresent})},
                    "2 resets"},
        Ds2480bCase{"no_adapter_until_it_is_plugged_in",
                    {"--no-adapter"},
                    {Send({kCalibrate, kChipReset}, {}), Obey("adapter on"), Send({kCalibrate}, {}),
                     Send({kChipReset}, {kPresent})},
                    "2 withheld (no adapter)"},
        Ds2480bCase{"adapter_off_and_on_again_wants_its_calibration",
                    {},
                    {Send({kCalibrate}, {}), Obey("adapter off"), Send({kChipReset}, {}), Obey("adapter on"),
                     Send({kCalibrate}, {}), Send({kChipReset}, {kPresent})},
                    "2 calibrations"},
        Ds2480bCase{"the_port_opened_anew_powers_it_up_anew",
                    {},
                    {Send({kCalibrate}, {}), Send({kChipReset}, {kPresent}), Reopen(), Send({kCalibrate}, {}),
                     Send({kChipReset}, {kPresent})},
                    "2 calibrations"},
        Ds2480bCase{"a_break_at_4800",
                    {},
                    {Send({kCalibrate, 0xE1}, {}), Send({0x00}, {}, B4800), Send({kCalibrate}, {}),
                     Send({kChipReset}, {kPresent})},
                    "1 breaks, 2 calibrations"},
        Ds2480bCase{"to_115200_and_back",
                    {},
                    {Send({kCalibrate}, {}), Send({0x77}, {0x76}), Send({0x0F, kChipReset}, {0x06, kPresent}, B115200),
                     Send({0x71}, {0x70}, B115200), Send({kChipReset}, {kPresent})},
                    "0 bytes at a rate other than the chip's"},
        Ds2480bCase{"forgetting_to_follow_the_rate_is_a_break",
                    {},
                    {Send({kCalibrate}, {}), Send({0x77}, {0x76}), Send({kChipReset}, {}), Send({kCalibrate}, {}),
                     Send({kChipReset}, {kPresent})},
                    "1 bytes at a rate other than the chip's"},
        Ds2480bCase{"latency_option",
                    {"--latency-ms", "400"},
                    {Send({kCalibrate}, {}), ChipStep{ChipStep::Write, {kChipReset}, B9600, {kPresent}, 300}},
                    "responses 1 sent"},
        Ds2480bCase{"usb_frame_option",
                    {"--usb-frame-ms", "400"},
                    {Send({kCalibrate}, {}), ChipStep{ChipStep::Write, {kChipReset}, B9600, {kPresent}, 300}},
                    "responses 1 sent"},
        Ds2480bCase{"stall_line",
                    {},
                    {Send({kCalibrate}, {}), Obey("stall 400 60000"),
                     ChipStep{ChipStep::Write, {kChipReset}, B9600, {kPresent}, 300}},
                    "responses 1 sent"},
        Ds2480bCase{"detach_and_attach",
                    {},
                    {Send({kCalibrate}, {}), Obey("detach all"), Send({kChipReset}, {0xCF}),
                     Obey("attach DS18S20:-5"), Send({kChipReset}, {kPresent})},
                    "2 resets"},
        Ds2480bCase{"drop_option", {"--drop", "1"}, {Send({kCalibrate}, {}), Send({kChipReset}, {})}, "1 dropped"},
        Ds2480bCase{"flip_option",
                    {"--flip", "1"},
                    {Send({kCalibrate}, {}), ChipStep{ChipStep::Write, {kChipReset}, B9600, {0x00}, 0, true}},
                    "1 flipped"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AdapterOption, AnUnknownAdapterIsABadUsage) {
  SimProcess sim({"--adapter", "ds9490"});
  EXPECT_FALSE(sim.Started());
  const std::string err = sim.Stop();
  EXPECT_EQ(sim.ExitStatus(), 2) << err;
  EXPECT_NE(err.find("--adapter takes passive or ds2480b"), std::string::npos) << err;
}

// ---- A client that writes and never reads -----------------------------------

// A "Vm..." figure from /proc/PID/status, in kB; -1 if there is none.
long StatusKb(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}


struct FloodCase {
  const char* name;
  const char* latencyMs;  // 0: echoes pile up in the terminal; 1000: in owsim's own queue
};

void PrintTo(const FloodCase& c, std::ostream* out) { *out << c.name; }

class Flood : public ::testing::TestWithParam<FloodCase> {};

TEST_P(Flood, MemoryStaysSmallTheLineStillAnswersAndTheLossIsCounted) {
  SimProcess sim({"--latency-ms", GetParam().latencyMs, "--device", "DS18B20:20"});
  ASSERT_TRUE(sim.Started());
  RawPort port(sim.Path());
  ASSERT_TRUE(port.IsOpen());
  ASSERT_EQ(port.FirstOtherThan(kIdleSlot, 0), std::nullopt);
  const long before = StatusKb(sim.Pid(), "VmRSS");
  ASSERT_GT(before, 0);

  constexpr std::size_t kFlood = 4 << 20;
  const std::size_t written = port.Write(kIdleSlot, kFlood, 60000);
  ASSERT_GE(written, std::size_t{1} << 20) << "the simulator stopped taking bytes";
  const long peak = StatusKb(sim.Pid(), "VmHWM");
  EXPECT_LT(peak - before, 16 * 1024) << "kB grown while " << written << " bytes went unanswered";

  const auto echo = port.ResetUntil(IsPresence);
  ASSERT_TRUE(echo.has_value()) << "no answer to a reset after the flood";
  EXPECT_TRUE(IsPresence(*echo)) << int{*echo};

  const std::string summary = sim.Stop();
  EXPECT_GT(SummaryCount(summary, "lost to overrun"), 0) << summary;
}

INSTANTIATE_TEST_SUITE_P(Table, Flood,
                         ::testing::Values(FloodCase{"terminal_input_full", "0"},
                                           FloodCase{"echo_queue_full", "1000"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Standard output that nobody reads --------------------------------------

struct OutputCase {
  const char* name;
  bool closed;  // the reader closed its end, rather than never reading
};

void PrintTo(const OutputCase& c, std::ostream* out) { *out << c.name; }

class UnreadOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(UnreadOutput, TheBusKeepsServingAndSigtermEndsIt) {
  SimProcess sim({"--latency-ms", "0", "--device", "DS18B20:20"});
  ASSERT_TRUE(sim.Started());
  RawPort port(sim.Path());
  ASSERT_TRUE(port.IsOpen());
  const int pipeSize = fcntl(sim.OutputFd(), F_GETPIPE_SZ);
  ASSERT_GT(pipeSize, 0);
  if (GetParam().closed) sim.CloseOutput();

  // Replies of 64 bytes or more (a help text, a device list): many times what
  // the pipe and owsim's own buffer hold.
  const int lines = (pipeSize + (256 << 10)) / 64;
  for (int i = 0; i < lines; ++i) ASSERT_TRUE(sim.Send(i % 2 ? "help" : "list")) << "owsim stopped taking control lines at line " << i;
  // Lines are taken in order: once a reset sees the line held low, owsim has
  // read every line before this one.
  ASSERT_TRUE(sim.Send("short on"));
  const auto echo = port.ResetUntil([](std::uint8_t e) { return e == 0x00; });
  EXPECT_EQ(echo, std::optional<std::uint8_t>{0x00}) << "the bus stopped while its output was stuck";
  if (!GetParam().closed) {
    int unread = 0;
    ASSERT_EQ(ioctl(sim.OutputFd(), FIONREAD, &unread), 0);
    EXPECT_GE(unread, pipeSize - 4096) << "the test meant to fill the pipe";
  }

  const std::string summary = sim.Stop();
  EXPECT_EQ(sim.ExitStatus(), 0) << "SIGTERM did not end it within 5 s";
  EXPECT_GT(SummaryCount(summary, "replies lost"), 0) << summary;
}

INSTANTIATE_TEST_SUITE_P(Table, UnreadOutput,
                         ::testing::Values(OutputCase{"pipe_full", false}, OutputCase{"pipe_closed", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The --link at exit -----------------------------------------------------

std::string LinkTarget(const std::string& path) {
  char target[4096];
  const ssize_t n = readlink(path.c_str(), target, sizeof target);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

struct LinkCase {
  const char* name;
  enum { Untouched, TakenOver, ReplacedByFile } meanwhile;
};

void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.name; }

class Link : public ::testing::TestWithParam<LinkCase> {};

TEST_P(Link, AtExitOwsimRemovesItsLinkOnlyWhileItIsStillItsOwn) {
  char dir[] = "/tmp/owsim-link-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string link = std::string(dir) + "/owbus";

  auto first = std::make_unique<SimProcess>(std::vector<std::string>{"--link", link});
  ASSERT_TRUE(first->Started());
  ASSERT_EQ(LinkTarget(link), first->Path());
  std::unique_ptr<SimProcess> second;
  switch (GetParam().meanwhile) {
    case LinkCase::Untouched: break;
    case LinkCase::TakenOver:
      second = std::make_unique<SimProcess>(std::vector<std::string>{"--link", link});
      ASSERT_TRUE(second->Started());
      ASSERT_EQ(LinkTarget(link), second->Path());
      break;
    case LinkCase::ReplacedByFile:
      ASSERT_EQ(unlink(link.c_str()), 0);
      std::ofstream(link) << "somebody's notes\n";
      break;
  }
  first->Stop();

  switch (GetParam().meanwhile) {
    case LinkCase::Untouched: EXPECT_NE(access(link.c_str(), F_OK), 0) << "its own link is left behind"; break;
    case LinkCase::TakenOver:
      EXPECT_EQ(LinkTarget(link), second->Path()) << "it removed the link of the owsim that took it over";
      second->Stop();
      EXPECT_NE(access(link.c_str(), F_OK), 0) << "the second leaves its link behind";
      break;
    case LinkCase::ReplacedByFile: {
      std::string text;
      std::getline(std::ifstream(link), text);
      EXPECT_EQ(text, "somebody's notes") << "it removed a file that is not its link";
      break;
    }
  }
  (void)unlink(link.c_str());
  (void)rmdir(dir);
}

INSTANTIATE_TEST_SUITE_P(Table, Link,
                         ::testing::Values(LinkCase{"untouched", LinkCase::Untouched},
                                           LinkCase{"taken_over_by_another_owsim", LinkCase::TakenOver},
                                           LinkCase{"replaced_by_a_file", LinkCase::ReplacedByFile}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LinkRefused, AFileInTheWayIsLeftAsItWas) {
  char dir[] = "/tmp/owsim-link-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/notes";
  std::ofstream(path) << "somebody's notes\n";

  SimProcess sim({"--link", path});
  EXPECT_FALSE(sim.Started());
  const std::string err = sim.Stop();
  EXPECT_EQ(sim.ExitStatus(), 1) << err;
  EXPECT_NE(err.find("is not a symbolic link"), std::string::npos) << err;
  std::string text;
  std::getline(std::ifstream(path), text);
  EXPECT_EQ(text, "somebody's notes") << "the refused --link removed the file at its path";
  (void)unlink(path.c_str());
  (void)rmdir(dir);
}

}  // namespace
}  // namespace wirelink::testing
