// owtool as a user runs it, against the simulator on a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sim_config.h"
#include "sim_process.h"

namespace wirelink::testing {
namespace {

struct ToolRun {
  int status = -1;
  std::string out;
};

// A cache folder of this test process's own, so that the sensors owtool
// remembers for a pseudo-terminal's name never reach another test that is
// given the same name later.
const std::string& CacheHome() {
  static const std::string home = [] {
    char pattern[] = "/tmp/owtool-e2e-cache-XXXXXX";
    return std::string(mkdtemp(pattern) != nullptr ? pattern : "/nonexistent");
  }();
  return home;
}

// The program, behind OWTOOL_WRAPPER when set (a memory checker, say).
std::string OwtoolCommand() {
  const char* wrapper = std::getenv("OWTOOL_WRAPPER");
  return "XDG_CACHE_HOME=" + CacheHome() + " " + (wrapper != nullptr ? std::string(wrapper) + " " : std::string()) +
         OWTOOL_BINARY;
}

// Runs owtool with arguments (shell words), after environment assignments
// (shell words too), and takes its standard output; errors says where its
// standard error goes ("2>&1": along with it).
ToolRun Owtool(const std::string& arguments, const std::string& environment = "",
               const std::string& errors = "2>/dev/null") {
  ToolRun run;
  const std::string command = environment + " " + OwtoolCommand() + " " + arguments + " " + errors;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) run.out += buffer;
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string Rom(owsim::DeviceKind kind, unsigned index) { return owsim::RomToString(owsim::DefaultRomCode(kind, index)); }

struct Case {
  const char* what;
  std::vector<std::string> sim;
  std::string command;  // after the port
  int status;
  std::vector<std::string> lines;  // each must appear in the output
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.what; }

class OwtoolAgainstOwsim : public ::testing::TestWithParam<Case> {};

TEST_P(OwtoolAgainstOwsim, ReportsWhatIsOnTheLine) {
  const Case& c = GetParam();
  std::vector<std::string> args = {"--conversion-scale", "0"};
  args.insert(args.end(), c.sim.begin(), c.sim.end());
  SimProcess sim(args);
  ASSERT_TRUE(sim.Started());
  const ToolRun run = Owtool(sim.Path() + " " + c.command);
  EXPECT_EQ(run.status, c.status) << run.out;
  for (const auto& line : c.lines) EXPECT_NE(run.out.find(line), std::string::npos) << line << "\nin:\n" << run.out;
}

const auto B20 = owsim::DeviceKind::DS18B20;
const auto S20 = owsim::DeviceKind::DS18S20;

INSTANTIATE_TEST_SUITE_P(
    Table, OwtoolAgainstOwsim,
    ::testing::Values(
        Case{"scan_one", {}, "scan", 0, {Rom(B20, 0) + "  DS18B20"}},
        Case{"scan_three",
             {"--device", "DS18B20:20", "--device", "DS18S20:21", "--device", "DS18B20:22"},
             "scan",
             0,
             {Rom(B20, 0), Rom(B20, 1), Rom(S20, 0) + "  DS18S20"}},
        Case{"read_each_by_match_rom",
             {"--device", "DS18B20:23.5", "--device", "DS18S20:-10.5"},
             "read",
             0,
             {Rom(B20, 0) + "  DS18B20      23.5 °C", Rom(S20, 0) + "  DS18S20     -10.5 °C"}},
        Case{"read_keeps_the_full_resolution", {"--device", "DS18B20:-10.125"}, "read", 0, {"  -10.125 °C"}},
        Case{"read_a_thermocouple", {"--device", "MAX31850:100.75"}, "read", 0, {"  MAX31850    100.75 °C"}},
        Case{"read_an_open_thermocouple",
             {"--device", "MAX31850:20:fault=open"},
             "read",
             6,
             {}},
        Case{"read_the_other_families",
             {"--device", "DS1822:-55", "--device", "DS1825:30.4375", "--device", "DS28EA00:63.0625"},
             "read",
             0,
             {"  DS1822      -55.0 °C", "  DS1825    30.4375 °C", "  DS28EA00   63.0625 °C"}},
        Case{"read_json",
             {"--device", "DS18B20:25.0625"},
             "--json read",
             0,
             {"\"rom\":\"" + Rom(B20, 0) + "\"", "\"celsius\":25.0625"}},
        Case{"read_through_a_slow_adapter", {"--latency-ms", "16"}, "read", 0, {" 23.5 °C"}},
        Case{"read_in_fahrenheit", {"--device", "DS18B20:-10.125"}, "--fahrenheit read", 0, {"  13.775 °F"}},
        Case{"no_adapter", {"--no-adapter"}, "scan", 4, {}},
        Case{"no_device", {"--no-devices"}, "scan", 5, {}},
        Case{"shorted_line", {"--short"}, "read", 5, {}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.what); });

TEST(Owtool, APortThatWillNotOpenIsNamed) {
  const std::string command = OwtoolCommand() + " /nonexistent/ttyUSB9 scan 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  const int status = pclose(pipe);
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_NE(out.find("/nonexistent/ttyUSB9"), std::string::npos) << out;
}

TEST(Owtool, ScanThenReadThroughALateAdapterSeeNoStaleEchoes) {
  SimProcess sim({"--conversion-scale", "0", "--latency-ms", "20", "--device", "DS18B20:19"});
  ASSERT_TRUE(sim.Started());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Owtool(sim.Path() + " scan").status, 0);
    EXPECT_EQ(Owtool(sim.Path() + " read").status, 0);
  }
}

// A configuration home with a names file in it, for XDG_CONFIG_HOME.
class NamesHome {
 public:
  explicit NamesHome(const std::vector<std::pair<std::string, std::string>>& names) {
    char pattern[] = "/tmp/owtool_doctor_XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    path_ = pattern;
    if (mkdir((path_ + "/owtool").c_str(), 0700) != 0) return;
    std::ofstream file(path_ + "/owtool/names");
    for (const auto& [rom, name] : names) file << rom << " " << name << "\n";
  }
  ~NamesHome() {
    if (path_.empty()) return;
    std::remove((path_ + "/owtool/names").c_str());
    rmdir((path_ + "/owtool").c_str());
    rmdir(path_.c_str());
  }
  NamesHome(const NamesHome&) = delete;
  NamesHome& operator=(const NamesHome&) = delete;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

TEST(Owtool, ChosenSensorsAreReadByNameOrCodeWithNoSearch) {
  SimProcess sim({"--conversion-scale", "0", "--device", "DS18B20:20.5", "--device", "DS18B20:-3.25", "--device",
                  "DS18S20:30"});
  ASSERT_TRUE(sim.Started());
  NamesHome names({{Rom(B20, 1), "cellar"}, {Rom(S20, 0), "attic"}});

  const ToolRun run = Owtool(sim.Path() + " read --sensor cellar --sensor " + Rom(B20, 0),
                             "XDG_CONFIG_HOME=" + names.Path());

  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, Rom(B20, 1) + "  DS18B20     -3.25 °C  cellar\n" + Rom(B20, 0) + "  DS18B20      20.5 °C\n");
  const std::string summary = sim.Stop();
  EXPECT_EQ(summary.find("Search ROM"), std::string::npos) << summary;
  EXPECT_NE(summary.find("Match ROM 0x55 x2"), std::string::npos) << summary;
}

// A sensor that lost its power during the conversion holds its power-on
// value: a DS18B20 marks it, and owtool converts that one again; a DS18S20's
// looks like a real 85 degrees, which a second conversion must confirm.
TEST(Owtool, ThePowerOnValueIsNeverShownAsAReading) {
  const struct {
    const char* what;
    std::string device;
    std::string brownouts;  // the control line's count
    int status;
    std::string shown;  // empty: nothing on standard output
  } cases[] = {
      {"DS18B20, one lost conversion", "DS18B20:21.5", "1", 0, "  21.5 °C"},
      {"DS18B20, never converts", "DS18B20:21.5", "100", 6, ""},
      {"DS18B20 at a real 85", "DS18B20:85", "0", 0, "  85.0 °C"},
      {"DS18S20, one lost conversion", "DS18S20:21.5", "1", 0, "  21.5 °C"},
      {"DS18S20 at a real 85, confirmed", "DS18S20:85", "0", 0, "  85.0 °C"},
      {"DS18B20, conversions that end in 0x07FF", "DS18B20:21.5", "100 07FF", 6, ""},
  };
  for (const auto& c : cases) {
    SimProcess sim({"--conversion-scale", "0", "--device", c.device});
    ASSERT_TRUE(sim.Started());
    ASSERT_EQ(sim.Control("brownout all " + c.brownouts).rfind("ok", 0), 0u) << c.what;
    const ToolRun run = Owtool(sim.Path() + " read");
    EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.out;
    if (c.shown.empty()) {
      EXPECT_EQ(run.out, "") << c.what;
    } else {
      EXPECT_NE(run.out.find(c.shown), std::string::npos) << c.what << "\n" << run.out;
    }
  }
}

// A port's name is whatever bytes the file system holds; the JSON stays UTF-8.
TEST(Owtool, JsonStaysValidUtf8WhateverThePortIsCalled) {
  const std::string link = "/tmp/owtool-e2e-K\xFC" "che-" + std::to_string(getpid());
  SimProcess sim({"--conversion-scale", "0", "--device", "DS18B20:20.5", "--link", link});
  ASSERT_TRUE(sim.Started());
  const ToolRun run = Owtool("--json '" + link + "' read");
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("\"port\":\"/tmp/owtool-e2e-K\\uFFFDche-"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find('\xFC'), std::string::npos);
  sim.Stop();
  unlink(link.c_str());
}

TEST(Owtool, RemembersTheSensorsItFoundPerPort) {
  SimProcess sim({"--conversion-scale", "0", "--device", "DS18B20:20.5", "--device", "DS18S20:30"});
  ASSERT_TRUE(sim.Started());
  ASSERT_EQ(Owtool(sim.Path() + " read").status, 0);
  std::string port;
  for (char c : sim.Path()) port += c == '/' ? std::string("%2F") : std::string(1, c);
  std::ifstream memory(CacheHome() + "/owtool/sensors/" + port);
  std::string remembered((std::istreambuf_iterator<char>(memory)), std::istreambuf_iterator<char>());
  EXPECT_NE(remembered.find(Rom(B20, 0) + "\n"), std::string::npos) << remembered;
  EXPECT_NE(remembered.find(Rom(S20, 0) + "\n"), std::string::npos) << remembered;
}

// A folder of the test's own, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/owtool-e2e-files-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return path_; }
  // A FIFO nobody writes to, at name (folders made as needed).
  std::string Fifo(const std::string& name) const {
    const std::string path = path_ + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    return mkfifo(path.c_str(), 0600) == 0 ? path : "";
  }
  std::string File(const std::string& name, const std::string& text) const {
    const std::string path = path_ + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

 private:
  std::string path_;
};

// Every file owtool reads (names, settings, password, its memory) was once
// read however it came: a FIFO held the program until somebody wrote to it,
// /dev/zero fed it until its memory ran out. Each is now refused at once with
// the file's name and why; a hang shows as status 124 from timeout.
TEST(Owtool, FilesThatAreNoRegularFilesAreRefusedAtOnce) {
  SimProcess sim({"--conversion-scale", "0", "--device", "DS18B20:21.5"});
  ASSERT_TRUE(sim.Started());
  const TempFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  const std::string fifo = folder.Fifo("fifo");
  const std::string defaultNames = folder.Fifo("config/owtool/names");
  ASSERT_FALSE(fifo.empty());
  ASSERT_FALSE(defaultNames.empty());
  const struct {
    std::string arguments;
    std::string environment;
    int status;
    std::string said;
  } cases[] = {
      {sim.Path() + " scan", "XDG_CONFIG_HOME=" + folder.Path() + "/config", 2,
       "owtool: cannot read the names file " + defaultNames + ": it is a FIFO, not a regular file\n"},
      {"--names " + fifo + " " + sim.Path() + " read", "", 2,
       "owtool: cannot read the names file " + fifo + ": it is a FIFO, not a regular file\n"},
      {"--names /dev/zero " + sim.Path() + " read", "", 2,
       "owtool: cannot read the names file /dev/zero: it is a device, not a regular file\n"},
      {"--config " + fifo + " " + sim.Path() + " read", "", 2,
       "owtool: cannot read the settings file " + fifo + ": it is a FIFO, not a regular file\n"},
      {"--config /dev/zero " + sim.Path() + " read", "", 2,
       "owtool: cannot read the settings file /dev/zero: it is a device, not a regular file\n"},
      {"--mqtt 127.0.0.1:1 --mqtt-user u --mqtt-password-file " + fifo + " " + sim.Path() + " serve", "", 9,
       "owtool: cannot read the password file " + fifo + ": it is a FIFO, not a regular file\n"},
      {"--mqtt 127.0.0.1:1 --mqtt-user u --mqtt-password-file /dev/zero " + sim.Path() + " serve", "", 9,
       "owtool: cannot read the password file /dev/zero: it is a device, not a regular file\n"},
      // A folder is no empty password file.
      {"--mqtt 127.0.0.1:1 --mqtt-user u --mqtt-password-file " + folder.Path() + " " + sim.Path() + " serve", "", 9,
       "owtool: cannot read the password file " + folder.Path() + ": it is a directory, not a regular file\n"},
  };
  for (const auto& c : cases) {
    const ToolRun run = Owtool(c.arguments, "timeout 20 env " + c.environment, "2>&1");
    EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.out;
    EXPECT_NE(run.out.find(c.said), std::string::npos) << c.arguments << "\n" << run.out;
  }
}

// A broker is given a password only with a user name: a password alone,
// from the command line or from systemd's credential, would be dropped
// without a word, so it is refused as bad usage before anything starts.
TEST(Owtool, APasswordWithoutAUserIsAUsageError) {
  SimProcess sim({"--conversion-scale", "0", "--device", "DS18B20:21.5"});
  ASSERT_TRUE(sim.Started());
  const TempFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  const std::string password = folder.Path() + "/mqtt-password";
  std::ofstream(password) << "s3cret\n";
  const struct {
    std::string arguments;
    std::string environment;
    std::string said;
  } cases[] = {
      {"--mqtt 127.0.0.1:1 --mqtt-password-file " + password + " " + sim.Path() + " serve", "",
       "owtool: --mqtt-password-file needs --mqtt-user\n"},
      {"--mqtt 127.0.0.1:1 " + sim.Path() + " serve", "CREDENTIALS_DIRECTORY=" + folder.Path(),
       "owtool: the MQTT password in " + password + " needs a user name: set mqtt-user (--mqtt-user) too\n"},
  };
  for (const auto& c : cases) {
    const ToolRun run = Owtool(c.arguments, "timeout 20 env " + c.environment, "2>&1");
    EXPECT_EQ(run.status, 2) << c.arguments << "\n" << run.out;
    EXPECT_NE(run.out.find(c.said), std::string::npos) << c.arguments << "\n" << run.out;
    EXPECT_EQ(run.out.find("s3cret"), std::string::npos) << run.out;
  }
}

// A FIFO where read remembers its sensors costs the memory, not the read.
TEST(Owtool, AMemoryThatIsNoFileIsAWarningAndTheReadGoesOn) {
  const std::string link = "/tmp/owtool-e2e-memory-" + std::to_string(getpid());
  SimProcess sim({"--conversion-scale", "0", "--device", "DS18B20:21.5", "--link", link});
  ASSERT_TRUE(sim.Started());
  std::string name;
  for (char c : link) name += c == '/' ? std::string("%2F") : std::string(1, c);
  const std::string memory = CacheHome() + "/owtool/sensors/" + name;
  std::filesystem::create_directories(CacheHome() + "/owtool/sensors");
  ASSERT_EQ(mkfifo(memory.c_str(), 0600), 0);

  const ToolRun run = Owtool(link + " read", "timeout 20 env", "2>&1");

  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("owtool: warning: cannot recall the sensors found before: cannot read the memory file " +
                         memory + ": it is a FIFO, not a regular file\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(" 21.5 \xC2\xB0" "C"), std::string::npos) << run.out;
  sim.Stop();
  unlink(link.c_str());
  unlink(memory.c_str());
}

// The settings file that ships for the service sets serve's interval: read
// and scan take what they can use of it and ignore the rest. A bad value is
// told with the file's line and its own key.
TEST(Owtool, TheShippedSettingsFileServesEveryCommand) {
  SimProcess sim({"--conversion-scale", "0", "--device", "DS18B20:21.5"});
  ASSERT_TRUE(sim.Started());
  for (const char* command : {"read", "scan"}) {
    const ToolRun run = Owtool("--config " SHIPPED_SERVE_CONF " " + sim.Path() + " " + command, "", "2>&1");
    EXPECT_EQ(run.status, 0) << command << "\n" << run.out;
  }
  const TempFolder folder;
  const std::string bad = folder.File("serve.conf", "\xEF\xBB\xBF# settings\nnames = /nonexistent  # none\n"
                                                    "interval = 0x10\n");
  const ToolRun run = Owtool("--config " + bad + " " + sim.Path() + " read", "", "2>&1");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "owtool: " + bad + ":3: invalid interval value '0x10': expected seconds above 0, at most 86400\n");
}

// One Latin-1 byte in a name broke every consumer of UTF-8 text downstream;
// a name that is not UTF-8, or hides a control, is refused with its line.
TEST(Owtool, ANameThatIsNoUtf8TextIsRefusedWithItsLine) {
  SimProcess sim({"--conversion-scale", "0", "--device", "DS18B20:21.5"});
  ASSERT_TRUE(sim.Started());
  const TempFolder folder;
  const struct {
    std::string name;
    std::string problem;
  } cases[] = {
      {"K\xFC" "che", "the name is not valid UTF-8 text"},
      {"kitchen\xE2\x80\xAE" "rellec", "the name holds a control character (U+202E)"},
      {"a\xC2\x9B" "31m", "the name holds a control character (U+009B)"},
  };
  for (const auto& c : cases) {
    const std::string names = folder.File("names", "# sensors\n" + Rom(B20, 0) + " " + c.name + "\n");
    const ToolRun run = Owtool("--names " + names + " " + sim.Path() + " read", "", "2>&1");
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_EQ(run.out, "owtool: " + names + ":2: " + c.problem + "\n");
  }
}

// owtool --watch as a child whose output lines the test takes one at a time.
class WatchProcess {
 public:
  explicit WatchProcess(const std::string& arguments) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      dup2(fds[1], STDERR_FILENO);
      close(fds[0]);
      close(fds[1]);
      const std::string command = "exec env " + OwtoolCommand() + " " + arguments;
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    out_ = fds[0];
  }
  ~WatchProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }

  // Lines until one holds `text`, for at most timeoutMs. True when it came.
  bool WaitFor(const std::string& text, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 100) {
      if (seen_.find(text, checked_) != std::string::npos) {
        checked_ = seen_.find(text, checked_) + text.size();
        return true;
      }
      pollfd pfd{out_, POLLIN, 0};
      if (poll(&pfd, 1, 100) > 0) {
        char buffer[1024];
        const ssize_t got = read(out_, buffer, sizeof buffer);
        if (got <= 0) return seen_.find(text, checked_) != std::string::npos;
        seen_.append(buffer, static_cast<std::size_t>(got));
      }
    }
    return false;
  }
  const std::string& Seen() const { return seen_; }
  pid_t Pid() const { return pid_; }

  // SIGINT ends a watch cleanly; its exit status, or -1.
  int Interrupt() {
    kill(pid_, SIGINT);
    int status = 0;
    const pid_t done = waitpid(pid_, &status, 0);
    pid_ = -1;
    return done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string seen_;
  std::size_t checked_ = 0;
};

// A watch through a line that flips and loses echoes: no value is ever
// wrong, and nearly every round has all three. OWTOOL_SOAK_ROUNDS sets the
// length (scripts/soak.sh runs it long); the rate is printed.
TEST(Owtool, WatchThroughANoisyLineIsNeverWrong) {
  const char* wanted = std::getenv("OWTOOL_SOAK_ROUNDS");
  const int rounds = wanted != nullptr ? std::atoi(wanted) : 40;
  SimProcess sim({"--conversion-scale", "0", "--flip", "0.002", "--drop", "0.002", "--seed", "5", "--device",
                  "DS18B20:21.5", "--device", "DS18B20:-10.125", "--device", "DS18S20:23.5"});
  ASSERT_TRUE(sim.Started());
  WatchProcess watch("--json --watch 0.05 " + sim.Path() + " read 2>/dev/null");
  int complete = 0;
  int wrong = 0;
  for (int round = 0; round < rounds; ++round) {
    ASSERT_TRUE(watch.WaitFor("]}\n", 30000)) << "round " << round << ":\n" << watch.Seen();
  }
  std::size_t at = 0;
  for (int round = 0; round < rounds; ++round) {
    const std::size_t end = watch.Seen().find("]}\n", at);
    const std::string line = watch.Seen().substr(at, end - at);
    at = end + 3;
    int values = 0;
    for (const char* value : {"\"celsius\":21.5,", "\"celsius\":-10.125,", "\"celsius\":23.5,"}) {
      if (line.find(value) != std::string::npos) ++values;
    }
    std::size_t numbers = 0;
    for (std::size_t p = line.find("\"celsius\":"); p != std::string::npos; p = line.find("\"celsius\":", p + 1)) {
      if (line.compare(p + 10, 4, "null") != 0) ++numbers;
    }
    wrong += static_cast<int>(numbers) - values;
    if (values == 3) ++complete;
  }
  std::printf("owtool --watch through flips and losses of 0.2%%: %d of %d rounds complete, %d values wrong\n", complete,
              rounds, wrong);
  EXPECT_EQ(wrong, 0);
  EXPECT_GE(complete * 100, rounds * 90);
  EXPECT_EQ(watch.Interrupt(), 0);
}

// The adapter pulled and plugged in again: the simulator killed, and a new
// one on the same link. The watch says so once each way and reads again.
TEST(Owtool, WatchComesBackWhenTheAdapterDoes) {
  const std::string link = "/tmp/owtool-e2e-replug-" + std::to_string(getpid());
  const std::vector<std::string> args = {"--conversion-scale", "0", "--device", "DS18B20:21.5", "--link", link};
  auto first = std::make_unique<SimProcess>(args);
  ASSERT_TRUE(first->Started());
  WatchProcess watch("--watch 0.2 " + link + " read");
  ASSERT_TRUE(watch.WaitFor("21.5 °C", 10000)) << watch.Seen();

  first->Kill();
  ASSERT_TRUE(watch.WaitFor("port lost", 10000)) << watch.Seen();
  SimProcess second({"--conversion-scale", "0", "--device", "DS18B20:-4.5:" + Rom(B20, 1), "--link", link});
  ASSERT_TRUE(second.Started());
  ASSERT_TRUE(watch.WaitFor("port back", 15000)) << watch.Seen();
  ASSERT_TRUE(watch.WaitFor("-4.5 °C", 10000)) << watch.Seen();
  // Another sensor on the new line: the old one is gone, the new one appeared.
  EXPECT_NE(watch.Seen().find("sensor gone: " + Rom(B20, 0)), std::string::npos) << watch.Seen();
  EXPECT_NE(watch.Seen().find("sensor appeared: " + Rom(B20, 1)), std::string::npos) << watch.Seen();
  EXPECT_EQ(watch.Interrupt(), 0);

  std::size_t lost = 0;
  for (std::size_t at = watch.Seen().find("port lost"); at != std::string::npos;
       at = watch.Seen().find("port lost", at + 1)) {
    ++lost;
  }
  EXPECT_EQ(lost, 1u) << watch.Seen();
  second.Stop();
  unlink(link.c_str());
}

// ---- The doctor -----------------------------------------------------------

struct DoctorCase {
  const char* what;
  std::vector<std::string> sim;
  std::string port;  // empty: the simulator's
  int status;
  std::vector<std::string> lines;  // each must appear in the output
};

std::ostream& operator<<(std::ostream& os, const DoctorCase& c) { return os << c.what; }

class OwtoolDoctor : public ::testing::TestWithParam<DoctorCase> {};

TEST_P(OwtoolDoctor, FindsWhatIsWrongWithTheLine) {
  const DoctorCase& c = GetParam();
  const NamesHome home({{Rom(B20, 0), "kitchen"}, {Rom(S20, 0), "garden"}});
  ASSERT_FALSE(home.Path().empty());
  std::vector<std::string> args = {"--conversion-scale", "0"};
  args.insert(args.end(), c.sim.begin(), c.sim.end());
  SimProcess sim(args);
  ASSERT_TRUE(sim.Started());

  const ToolRun run = Owtool((c.port.empty() ? sim.Path() : c.port) + " doctor", "XDG_CONFIG_HOME=" + home.Path());

  // A run of the whole suite through a late adapter (OWSIM_LATENCY_MS, a USB
  // packet timer) puts every echo near the doctor's bound for a late one:
  // then a late-echo verdict first is the doctor's right answer, and the
  // finding under test must still follow it.
  const bool adapterMadeLate =
      std::getenv("OWSIM_LATENCY_MS") != nullptr || std::getenv("OWSIM_USB_FRAME_MS") != nullptr;
  const bool lateFirst =
      adapterMadeLate && run.status == 7 && run.out.find("problem: echoes come back too late") != std::string::npos;
  if (!lateFirst) {
    EXPECT_EQ(run.status, c.status) << run.out;
  }
  for (const auto& line : c.lines) EXPECT_NE(run.out.find(line), std::string::npos) << line << "\nin:\n" << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, OwtoolDoctor,
    ::testing::Values(
        DoctorCase{"healthy_with_names",
                   {"--device", "DS18B20:21.5", "--device", "DS18S20:3"},
                   "",
                   0,
                   {"ok: the port ", "ok: the adapter echoes", "ok: a device answered the reset",
                    "ok: the data line rests high", "ok: 2 devices found:\n",
                    "    " + Rom(B20, 0) + "  DS18B20  \"kitchen\"\n",
                    "    " + Rom(S20, 0) + "  DS18S20  \"garden\"\n"}},
        DoctorCase{"no_adapter", {"--no-adapter"}, "", 4, {"problem: no echo from the adapter"}},
        DoctorCase{"no_devices",
                   {"--no-devices"},
                   "",
                   5,
                   {"problem: no device answered the reset", "ok: the data line rests high"}},
        DoctorCase{"shorted",
                   {"--short"},
                   "",
                   8,
                   {"note: no device answered the reset", "problem: the data line is held low"}},
        // 40 ms is within the driver's 50 ms, so the checks usually go on to
        // the round trips; a machine that stalls can push the first reset's
        // echo past the deadline, which the doctor names as late too.
        DoctorCase{"late_echoes", {"--latency-ms", "40"}, "", 7, {"too late: "}},
        // An adapter that echoes at once as a rule: the echoes missing at the
        // deadline were lost, not late.
        DoctorCase{"lost_echoes",
                   {"--latency-ms", "0", "--drop", "0.05", "--seed", "2"},
                   "",
                   1,
                   {"resets failed: their echoes were lost, not late", "    a lost echo is noise on the line"}},
        DoctorCase{"missing_port",
                   {},
                   "/nonexistent/ttyUSB9",
                   3,
                   {"problem: the port /nonexistent/ttyUSB9 does not exist"}}),
    [](const ::testing::TestParamInfo<DoctorCase>& info) { return std::string(info.param.what); });

TEST(OwtoolDoctorOnABusyPort, NamesTheProcessThatHoldsIt) {
  SimProcess sim({"--conversion-scale", "0"});
  ASSERT_TRUE(sim.Started());
  // owtool --watch holds the port, known to once its first round is out.
  WatchProcess holder("--watch 1 " + sim.Path() + " read 2>/dev/null");
  ASSERT_TRUE(holder.WaitFor(" \xC2\xB0" "C", 10000)) << holder.Seen();

  const ToolRun run = Owtool(sim.Path() + " doctor");

  EXPECT_EQ(run.status, 3) << run.out;
  EXPECT_NE(run.out.find("problem: the port " + sim.Path() + " is held by another program"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("    held by PID " + std::to_string(holder.Pid()) + " "), std::string::npos) << run.out;
}

// A pseudo-terminal with a GPS receiver behind it: a sentence every 100 ms,
// whatever is sent to it, and no echo.
class TalkingPort {
 public:
  TalkingPort() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname(master_) == nullptr) return;
    path_ = ptsname(master_);
    // Held open, so that the line never hangs up between its users.
    keeper_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    talker_ = std::thread([this] {
      const std::string sentence = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n";
      while (!stop_) {
        char discarded[256];
        while (read(master_, discarded, sizeof discarded) > 0) {
        }
        if (write(master_, sentence.data(), sentence.size()) < 0) {
          // The terminal's input is full: the next sentence goes.
        }
        pollfd none{-1, 0, 0};
        poll(&none, 0, 100);
      }
    });
  }
  ~TalkingPort() {
    stop_ = true;
    if (talker_.joinable()) talker_.join();
    if (keeper_ >= 0) close(keeper_);
    if (master_ >= 0) close(master_);
  }
  TalkingPort(const TalkingPort&) = delete;
  TalkingPort& operator=(const TalkingPort&) = delete;

  const std::string& Path() const { return path_; }

 private:
  int master_ = -1;
  int keeper_ = -1;
  std::string path_;
  std::atomic<bool> stop_{false};
  std::thread talker_;
};

// The driver took the receiver's data for late echoes: "the adapter
// echoes", "echoes come back too late", latency advice and status 7. The
// doctor listens first and names what it heard.
TEST(OwtoolDoctorOnATalkingPort, SaysThePortSendsDataOfItsOwn) {
  TalkingPort port;
  ASSERT_FALSE(port.Path().empty());

  const ToolRun run = Owtool(port.Path() + " doctor");

  EXPECT_EQ(run.status, 12) << run.out;
  EXPECT_NE(run.out.find("problem: the port sends data of its own: another device is on this port, or a console is "
                         "attached to it\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(" while nothing was sent to it: $GPRMC,"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("echoes"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("latency"), std::string::npos) << run.out;
}

// /dev/tty is whichever terminal the program has; without one, opening it
// fails as a missing device would, but it is there, and no port.
TEST(OwtoolDoctorOnATalkingPort, TheProgramsOwnTerminalIsNoPort) {
  const ToolRun run = Owtool("/dev/tty doctor", "setsid env", "2>&1 </dev/null");
  EXPECT_EQ(run.status, 3) << run.out;
  EXPECT_EQ(run.out.rfind("problem: /dev/tty is no serial port of its own: it stands for the terminal of the program "
                          "that opens it\n",
                          0),
            0u)
      << run.out;
  EXPECT_EQ(run.out.find("does not exist"), std::string::npos) << run.out;
}

// owsim's account of a parasite-powered device: conversions it completed,
// and those a slot or reset cut short.
struct ParasiteCount {
  int completed = -1;
  int lost = -1;
};
ParasiteCount ParasiteSummary(const std::string& summary, const std::string& rom) {
  ParasiteCount count;
  const std::string head = "owsim: parasite " + rom + ": ";
  const std::size_t at = summary.find(head);
  if (at != std::string::npos) {
    std::sscanf(summary.c_str() + at + head.size(), "%d conversions completed, %d lost", &count.completed,
                &count.lost);
  }
  return count;
}

// A two-wire DS18B20 reads right every time and follows its temperature:
// owtool asks how it is powered, never polls it, and sends nothing while it
// converts, which takes the data sheet's time here.
TEST(Owtool, AParasitePoweredSensorReadsRightEveryTime) {
  SimProcess sim({"--device", "DS18B20:21.5:parasite"});
  ASSERT_TRUE(sim.Started());
  const std::string rom = Rom(B20, 0);
  for (const char* celsius : {"21.5", "-3.0625", "40.125"}) {
    ASSERT_EQ(sim.Control(std::string("set ") + celsius), "ok");
    const ToolRun run = Owtool(sim.Path() + " read");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find(std::string(celsius) + " °C"), std::string::npos) << celsius << "\n" << run.out;
  }
  const ToolRun json = Owtool("--json " + sim.Path() + " read");
  EXPECT_NE(json.out.find("\"parasite\":true"), std::string::npos) << json.out;
  // Three rounds of a watch, each with its conversion.
  WatchProcess watch("--json --watch 1 " + sim.Path() + " read 2>/dev/null");
  for (int round = 0; round < 3; ++round) ASSERT_TRUE(watch.WaitFor("]}\n", 10000)) << watch.Seen();
  EXPECT_EQ(watch.Interrupt(), 0);
  EXPECT_EQ(watch.Seen().find("\"celsius\":85"), std::string::npos) << watch.Seen();

  const ParasiteCount count = ParasiteSummary(sim.Stop(), rom);
  EXPECT_GE(count.completed, 6);
  EXPECT_EQ(count.lost, 0) << "a slot or reset fell on a conversion";
}

// configure writes into the scratchpad and reads it back; the EEPROM is
// written only with --save; a clone fixed at 12 bits is named, exit 11.
TEST(Owtool, ConfigureWritesWhatItIsToldAndSavesOnlyWhenAsked) {
  const std::string genuine = Rom(B20, 0);
  SimProcess sim({"--conversion-scale", "0", "--device", "DS18B20:35", "--device", "DS18B20/C:20"});
  ASSERT_TRUE(sim.Started());
  const std::string clone = owsim::RomToString(owsim::DefaultRomCode(owsim::DeviceKind::DS18B20_C, 0));

  const ToolRun all = Owtool(sim.Path() + " configure --resolution 9 --alarm -10:30", "", "2>&1");
  EXPECT_EQ(all.status, 11) << all.out;
  EXPECT_NE(all.out.find(genuine + "  DS18B20  9 bits, alarms -10..30 °C, not saved"), std::string::npos) << all.out;
  EXPECT_NE(all.out.find(clone + " (DS18B20): the sensor did not take what was written"), std::string::npos)
      << all.out;

  const ToolRun read = Owtool("--json " + sim.Path() + " read --sensor " + genuine);
  EXPECT_NE(read.out.find("\"resolution\":9,\"alarm_low\":-10,\"alarm_high\":30"), std::string::npos) << read.out;
  const ToolRun alarms = Owtool(sim.Path() + " alarms --sensor " + genuine);
  EXPECT_EQ(alarms.status, 10) << alarms.out;
  EXPECT_NE(alarms.out.find(genuine + "  DS18B20      35.0 °C  alarm: limits -10..30 °C"), std::string::npos)
      << alarms.out;
  EXPECT_EQ(sim.Control("set " + genuine + " 20"), "ok");
  EXPECT_EQ(Owtool(sim.Path() + " alarms --sensor " + genuine).status, 0);

  const std::string unsaved = sim.Stop();
  EXPECT_EQ(unsaved.find("Copy Scratchpad"), std::string::npos) << unsaved;

  SimProcess again({"--conversion-scale", "0", "--device", "DS18B20:35"});
  ASSERT_TRUE(again.Started());
  const ToolRun saved = Owtool(again.Path() + " configure --alarm 0:40 --save");
  EXPECT_EQ(saved.status, 0) << saved.out;
  EXPECT_NE(saved.out.find("12 bits, alarms 0..40 °C, saved"), std::string::npos) << saved.out;
  EXPECT_NE(again.Stop().find("Copy Scratchpad 0x48 x1"), std::string::npos);
}

// The doctor names each clone profile as likely not a Maxim part, and none
// of the genuine ones; it never writes the EEPROM.
TEST(Owtool, TheDoctorNamesLikelyClonesAndNoGenuinePart) {
  using owsim::DeviceKind;
  SimProcess sim({"--conversion-scale", "0", "--device", "DS18B20:21", "--device", "DS18B20/A1:21.5",
                  "--device", "DS18B20/B1:22", "--device", "DS18B20/B2:22.5", "--device", "DS18B20/C:23",
                  "--device", "DS18B20/D1:23.5", "--device", "DS18B20/D2:24"});
  ASSERT_TRUE(sim.Started());
  const ToolRun run = Owtool(sim.Path() + " doctor");
  EXPECT_EQ(run.status, 0) << run.out;
  const auto flagged = [&run](DeviceKind kind) {
    const std::string rom = owsim::RomToString(owsim::DefaultRomCode(kind, 0));
    return run.out.find(rom + " is likely not a Maxim part") != std::string::npos;
  };
  EXPECT_FALSE(flagged(DeviceKind::DS18B20)) << run.out;
  EXPECT_FALSE(flagged(DeviceKind::DS18B20_A1)) << run.out;
  for (DeviceKind clone : {DeviceKind::DS18B20_B1, DeviceKind::DS18B20_B2, DeviceKind::DS18B20_C,
                           DeviceKind::DS18B20_D1, DeviceKind::DS18B20_D2}) {
    EXPECT_TRUE(flagged(clone)) << owsim::KindName(clone) << "\n" << run.out;
  }
  EXPECT_EQ(sim.Stop().find("Copy Scratchpad"), std::string::npos);
}

// Through a USB adapter every round trip costs its latency: a read of a
// known sensor is one reset and one block (Match ROM, the code, Read
// Scratchpad and nine bytes read), and so is the conversion's start. With
// --parasite nothing polls the conversion's end: four round trips, and the
// probe for the adapter at the open makes five.
TEST(Owtool, AReadOfAKnownSensorIsOneResetAndOneBlock) {
  SimProcess sim({"--conversion-scale", "0", "--latency-ms", "16", "--device", "DS18B20:21.5"});
  ASSERT_TRUE(sim.Started());
  const ToolRun run = Owtool(sim.Path() + " read --parasite --sensor " + Rom(B20, 0));
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("21.5 °C"), std::string::npos) << run.out;
  const std::string summary = sim.Stop();
  // Counted from the open, whose probe for the adapter is one round trip.
  EXPECT_NE(summary.find("owsim: 5 round trips"), std::string::npos) << summary;
}

// ---- Through a DS2480B ---------------------------------------------------

// Every command through owsim's DS2480B, its master chosen by the
// environment or by --adapter; a step may build on the one before it on the
// same line (configure, then read back).
struct Ds2480bStep {
  std::string command;  // after the port
  int status;
  std::vector<std::string> lines;  // each must appear in the output
};

struct Ds2480bCase {
  const char* what;
  std::vector<std::string> sim;
  std::string environment;  // before owtool
  std::vector<Ds2480bStep> steps;
  bool chipAnswers = true;  // owsim's chip is there to be calibrated
};

std::ostream& operator<<(std::ostream& os, const Ds2480bCase& c) { return os << c.what; }

class OwtoolThroughADs2480b : public ::testing::TestWithParam<Ds2480bCase> {};

TEST_P(OwtoolThroughADs2480b, DoesWhatItDoesThroughAPassiveOne) {
  const Ds2480bCase& c = GetParam();
  std::vector<std::string> args = {"--adapter", "ds2480b", "--conversion-scale", "0"};
  args.insert(args.end(), c.sim.begin(), c.sim.end());
  SimProcess sim(args);
  ASSERT_TRUE(sim.Started());
  for (const Ds2480bStep& step : c.steps) {
    const ToolRun run = Owtool(sim.Path() + " " + step.command, c.environment, "2>&1");
    EXPECT_EQ(run.status, step.status) << step.command << "\n" << run.out;
    for (const auto& line : step.lines) {
      EXPECT_NE(run.out.find(line), std::string::npos) << step.command << ": " << line << "\nin:\n" << run.out;
    }
  }
  const std::string summary = sim.Stop();
  if (c.chipAnswers) {
    EXPECT_GT(SummaryCount(summary, "calibrations"), 0) << "the DS2480B master was not the one that ran\n" << summary;
  }
}

const std::vector<std::string> kSeveralSensors = {"--device", "DS18B20:23.5", "--device", "DS18S20:-10.5",
                                                  "--device", "DS18B20:-0.5", "--device", "DS18S20:25",
                                                  "--device", "DS18B20:-55"};

INSTANTIATE_TEST_SUITE_P(
    Table, OwtoolThroughADs2480b,
    ::testing::Values(
        Ds2480bCase{"scan",
                    kSeveralSensors,
                    "WIRELINK_ADAPTER=ds2480b",
                    {{"scan",
                      0,
                      {Rom(B20, 0) + "  DS18B20", Rom(B20, 1) + "  DS18B20", Rom(B20, 2) + "  DS18B20",
                       Rom(S20, 0) + "  DS18S20", Rom(S20, 1) + "  DS18S20"}}}},
        Ds2480bCase{"read_negative_values",
                    kSeveralSensors,
                    "WIRELINK_ADAPTER=ds2480b",
                    {{"read",
                      0,
                      {Rom(B20, 0) + "  DS18B20      23.5 °C", Rom(S20, 0) + "  DS18S20     -10.5 °C",
                       Rom(B20, 1) + "  DS18B20      -0.5 °C", Rom(S20, 1) + "  DS18S20      25.0 °C",
                       Rom(B20, 2) + "  DS18B20     -55.0 °C"}}}},
        // The option wins over what the process inherited.
        Ds2480bCase{"adapter_option_over_an_inherited_passive",
                    {"--device", "DS18B20:-10.125"},
                    "WIRELINK_ADAPTER=passive",
                    {{"--adapter ds2480b read", 0, {"  -10.125 °C"}}, {"read", 4, {"no echo from the adapter"}}}},
        Ds2480bCase{
            "configure_then_read_back",
            {"--device", "DS18B20:21.5625", "--device", "DS18B20:-3.5"},
            "WIRELINK_ADAPTER=ds2480b",
            {{"configure --resolution 9 --alarm -5:20",
              0,
              {Rom(B20, 0) + "  DS18B20  9 bits, alarms -5..20 °C, not saved",
               Rom(B20, 1) + "  DS18B20  9 bits, alarms -5..20 °C, not saved"}},
             {"--json read",
              0,
              {"\"resolution\":9,\"alarm_low\":-5,\"alarm_high\":20", "\"celsius\":21.5,", "\"celsius\":-3.5,"}},
             {"alarms", 10, {Rom(B20, 0) + "  DS18B20      21.5 °C  alarm: limits -5..20 °C"}}}},
        Ds2480bCase{"doctor",
                    {"--device", "DS18B20:21.5", "--device", "DS18S20:3"},
                    "WIRELINK_ADAPTER=ds2480b",
                    {{"doctor",
                      0,
                      {"ok: the adapter is a DS2480B serial line driver (chip revision 3)\n",
                       "ok: the DS2480B answers its commands", "responses come back ",
                       "ok: a device answered the reset", "ok: the data line rests high", "ok: 2 devices found:\n"}}}},
        Ds2480bCase{"doctor_lost_responses",
                    {"--latency-ms", "0", "--drop", "0.05", "--seed", "2", "--device", "DS18B20:21.5"},
                    "WIRELINK_ADAPTER=ds2480b",
                    {{"doctor", 1, {"resets failed: their responses were lost, not late"}}}},
        Ds2480bCase{"no_chip_on_the_port", {"--no-adapter"}, "WIRELINK_ADAPTER=ds2480b", {{"scan", 4, {}}}, false},
        Ds2480bCase{"shorted_line", {"--short"}, "WIRELINK_ADAPTER=ds2480b", {{"read", 5, {}}}}),
    [](const ::testing::TestParamInfo<Ds2480bCase>& info) { return std::string(info.param.what); });

// A DS2480B whose answers come 60 ms late for its first 300 ms: the probe at
// open hears nothing in its deadline and the port is driven as a passive
// adapter, whose round finds no echo. The port is opened again before the
// next round, and the driver finds the chip on the line now clean.
TEST(OwtoolThroughADs2480bWatch, AChipTakenForAPassiveAdapterIsFoundAgainWithinTwoRounds) {
  SimProcess sim({"--adapter", "ds2480b", "--conversion-scale", "0", "--spikes", "60:300:1000000", "--device",
                  "DS18B20:-7.25"});
  ASSERT_TRUE(sim.Started());
  WatchProcess watch("--watch 1 " + sim.Path() + " read");
  ASSERT_TRUE(watch.WaitFor("-7.25 °C", 5000)) << watch.Seen();
  EXPECT_EQ(watch.Interrupt(), 0);
  // Read by the second round at the latest, after one that found no echo.
  std::size_t rounds = 0;
  for (std::size_t at = watch.Seen().find("no echo"); at != std::string::npos;
       at = watch.Seen().find("no echo", at + 1)) {
    ++rounds;
  }
  EXPECT_LE(rounds, 1u) << watch.Seen();
  EXPECT_EQ(watch.Seen().find("port lost"), std::string::npos) << watch.Seen();
  EXPECT_GT(SummaryCount(sim.Stop(), "calibrations"), 0);
}

// Told that a DS2480B is there when a passive adapter is: the doctor says a
// passive adapter may be there, and how to name it.
TEST(OwtoolThroughADs2480bDoctor, SaysAPassiveAdapterMayBeThere) {
  SimProcess sim({"--conversion-scale", "0", "--device", "DS18B20:21.5"});
  ASSERT_TRUE(sim.Started());
  const ToolRun run = Owtool("--adapter ds2480b " + sim.Path() + " doctor", "", "2>&1");
  EXPECT_EQ(run.status, 4) << run.out;
  EXPECT_NE(run.out.find("    a passive adapter may be there"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("set WIRELINK_ADAPTER=passive (or owtool --adapter passive)"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("too late"), std::string::npos) << run.out;
}

// Responses with a bit flipped now and then: reads fail and are tried again,
// the chip is restarted, but the port is never taken for lost and no value
// is ever wrong.
TEST(OwtoolThroughADs2480bWatch, FlippedResponsesAreNoLostPortAndNeverAWrongValue) {
  const int rounds = 20;
  SimProcess sim({"--adapter", "ds2480b", "--conversion-scale", "0", "--flip", "0.01", "--seed", "7", "--device",
                  "DS18B20:21.5", "--device", "DS18B20:-10.125", "--device", "DS18S20:23.5"});
  ASSERT_TRUE(sim.Started());
  WatchProcess watch("--adapter ds2480b --json --watch 0.2 " + sim.Path() + " read 2>/dev/null");
  for (int round = 0; round < rounds; ++round) {
    ASSERT_TRUE(watch.WaitFor("]}\n", 20000)) << "round " << round << ":\n" << watch.Seen();
  }
  EXPECT_EQ(watch.Interrupt(), 0);
  const std::string& seen = watch.Seen();
  EXPECT_EQ(seen.find("port lost"), std::string::npos) << seen;
  std::size_t values = 0;
  std::size_t wrong = 0;
  for (std::size_t p = seen.find("\"celsius\":"); p != std::string::npos; p = seen.find("\"celsius\":", p + 1)) {
    const std::string value = seen.substr(p + 10, seen.find_first_of(",}", p + 10) - (p + 10));
    if (value == "null") continue;
    ++values;
    if (value != "21.5" && value != "-10.125" && value != "23.5") ++wrong;
  }
  std::printf("owtool --watch through a DS2480B with 1%% of responses flipped: %zu values, %zu wrong\n", values,
              wrong);
  EXPECT_EQ(wrong, 0u) << seen;
  EXPECT_GE(values, static_cast<std::size_t>(rounds * 3 / 2)) << seen;
}

// WIRELINK_ADAPTER in any case, empty as auto; another value names the
// variable and what it takes, and the port is never touched.
TEST(OwtoolAdapterVariable, IsTakenInAnyCaseAndAnUnknownValueIsNamed) {
  SimProcess sim({"--adapter", "ds2480b", "--conversion-scale", "0", "--device", "DS18B20:-10.125"});
  ASSERT_TRUE(sim.Started());
  for (const char* value : {"DS2480B", "Auto", "''"}) {
    const ToolRun run = Owtool(sim.Path() + " read", std::string("WIRELINK_ADAPTER=") + value, "2>&1");
    EXPECT_EQ(run.status, 0) << value << "\n" << run.out;
    EXPECT_NE(run.out.find("  -10.125 °C"), std::string::npos) << value << "\n" << run.out;
  }
  const ToolRun bad = Owtool(sim.Path() + " read", "WIRELINK_ADAPTER=garbage", "2>&1");
  EXPECT_EQ(bad.status, 3) << bad.out;
  EXPECT_EQ(bad.out, "owtool: WIRELINK_ADAPTER=garbage: use auto, passive or ds2480b\n");
}

// Two rounds of a watch through the DS2480B, the second after the
// temperature moved: each round converts afresh.
TEST(OwtoolThroughADs2480bWatch, EachRoundReadsAfresh) {
  SimProcess sim(
      {"--adapter", "ds2480b", "--conversion-scale", "0", "--device", "DS18B20:-7.25", "--device", "DS18S20:19.5"});
  ASSERT_TRUE(sim.Started());
  WatchProcess watch("--adapter ds2480b --watch 0.5 " + sim.Path() + " read");
  ASSERT_TRUE(watch.WaitFor("-7.25 °C", 20000)) << watch.Seen();
  ASSERT_TRUE(watch.WaitFor("19.5 °C", 20000)) << watch.Seen();
  ASSERT_EQ(sim.Control("set " + Rom(B20, 0) + " -12.5"), "ok");
  ASSERT_TRUE(watch.WaitFor("-12.5 °C", 20000)) << watch.Seen();
  EXPECT_EQ(watch.Interrupt(), 0);
  EXPECT_EQ(watch.Seen().find("owtool:"), std::string::npos) << watch.Seen();
}

// Two-wire DS18B20s behind a DS2480B: its strong pull-up feeds them all, in
// one conversion for the whole bus.
TEST(OwtoolThroughADs2480bParasite, ParasitePartsConvertUnderTheStrongPullUp) {
  SimProcess sim({"--adapter", "ds2480b", "--device", "DS18B20:-3.0625:parasite", "--device", "DS18B20:40.125:parasite",
                  "--device", "DS18S20:-10.5"});
  ASSERT_TRUE(sim.Started());
  const ToolRun run = Owtool("--adapter ds2480b " + sim.Path() + " read", "", "2>&1");
  const std::string summary = sim.Stop();
  EXPECT_EQ(run.status, 0) << run.out;
  for (const char* line : {"  -3.0625 °C", "  40.125 °C", "  -10.5 °C"}) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  }
  for (unsigned i : {0u, 1u}) {
    const ParasiteCount count = ParasiteSummary(summary, Rom(B20, i));
    EXPECT_GE(count.completed, 1) << summary;
    EXPECT_EQ(count.lost, 0) << summary;
  }
  EXPECT_NE(summary.find("Convert T 0x44 x1,"), std::string::npos) << "one conversion for the whole bus\n" << summary;
  EXPECT_GT(SummaryCount(summary, "strong pull-ups"), 0) << summary;
}

// serve through the DS2480B, chosen by the settings file: one scrape of
// /metrics holds every sensor's value.
TEST(OwtoolThroughADs2480bServe, PublishesEverySensorToMetrics) {
  if (std::system("command -v curl >/dev/null 2>&1") != 0) GTEST_SKIP() << "curl is not installed";
  SimProcess sim(
      {"--adapter", "ds2480b", "--conversion-scale", "0", "--device", "DS18B20:-7.25", "--device", "DS18S20:19.5"});
  ASSERT_TRUE(sim.Started());
  // A port nobody listens on, as the system hands one out.
  FILE* picker = popen(
      "python3 -c 'import socket; s = socket.socket(); s.bind((\"127.0.0.1\", 0)); "
      "print(s.getsockname()[1])' 2>/dev/null",
      "r");
  ASSERT_NE(picker, nullptr);
  char number[32] = {};
  const bool picked = std::fgets(number, sizeof number, picker) != nullptr;
  pclose(picker);
  if (!picked) GTEST_SKIP() << "python3 is not installed to pick a free port";
  const std::string metricsPort = std::string(number).substr(0, std::string(number).find('\n'));
  const TempFolder folder;
  const std::string config =
      folder.File("serve.conf", "adapter = ds2480b\ninterval = 1\nmetrics = 127.0.0.1:" + metricsPort + "\n");
  WatchProcess serve("--config " + config + " " + sim.Path() + " serve");

  std::string scraped;
  for (int attempt = 0; attempt < 100; ++attempt) {
    FILE* curl = popen(("curl -s --max-time 2 http://127.0.0.1:" + metricsPort + "/metrics").c_str(), "r");
    ASSERT_NE(curl, nullptr);
    scraped.clear();
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, curl) != nullptr) scraped += buffer;
    pclose(curl);
    if (scraped.find(" 19.5\n") != std::string::npos && scraped.find(" -7.25\n") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_NE(scraped.find("wirelink_bus_up 1\n"), std::string::npos) << scraped;
  for (const std::string& rom : {Rom(B20, 0), Rom(S20, 0)}) {
    EXPECT_NE(scraped.find(rom), std::string::npos) << rom << "\n" << scraped;
  }
  EXPECT_NE(scraped.find(" -7.25\n"), std::string::npos) << scraped;
  EXPECT_NE(scraped.find(" 19.5\n"), std::string::npos) << scraped;
  EXPECT_EQ(serve.Interrupt(), 0) << serve.Seen();
  EXPECT_GT(SummaryCount(sim.Stop(), "calibrations"), 0) << "the settings file did not choose the DS2480B master";
}

}  // namespace
}  // namespace wirelink::testing
