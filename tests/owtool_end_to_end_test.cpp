// owtool as a user runs it, against the simulator on a pseudo-terminal.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim_config.h"
#include "sim_process.h"

namespace wirelink::testing {
namespace {

struct ToolRun {
  int status = -1;
  std::string out;
};

// The program, behind OWTOOL_WRAPPER when set (a memory checker, say).
std::string OwtoolCommand() {
  const char* wrapper = std::getenv("OWTOOL_WRAPPER");
  return (wrapper != nullptr ? std::string(wrapper) + " " : std::string()) + OWTOOL_BINARY;
}

// Runs owtool with arguments (shell words) and takes its standard output.
ToolRun Owtool(const std::string& arguments) {
  ToolRun run;
  const std::string command = OwtoolCommand() + " " + arguments + " 2>/dev/null";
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
             {Rom(B20, 0) + "  DS18B20  23.50 °C", Rom(S20, 0) + "  DS18S20  -10.50 °C"}},
        Case{"read_json",
             {"--device", "DS18B20:25.0625"},
             "--json read",
             0,
             {"\"rom\":\"" + Rom(B20, 0) + "\"", "\"celsius\":25.0625"}},
        Case{"read_through_a_slow_adapter", {"--latency-ms", "16"}, "read", 0, {"23.50 °C"}},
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

}  // namespace
}  // namespace wirelink::testing
