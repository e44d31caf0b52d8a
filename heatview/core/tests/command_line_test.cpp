// heatview's command line: the operands, --help and --version, Qt's own
// options passed by, and what is refused.
#include "core/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace heatview {
namespace {

using Action = CommandLine::Action;

struct LineCase {
  std::vector<std::string> arguments;
  Action action;
  std::vector<std::string> operands;
};

TEST(CommandLine, TakesOperandsAndOptions) {
  const LineCase cases[] = {
      {{}, Action::Run, {}},
      {{"/dev/ttyUSB0"}, Action::Run, {"/dev/ttyUSB0"}},
      {{"/dev/ttyUSB0", "kitchen", "extra"}, Action::Run, {"/dev/ttyUSB0", "kitchen", "extra"}},
      {{"COM3"}, Action::Run, {"COM3"}},
      {{"--help"}, Action::Help, {}},
      {{"/dev/ttyS0", "-h"}, Action::Help, {"/dev/ttyS0"}},
      {{"--version"}, Action::Version, {}},
      {{"-V"}, Action::Version, {}},
      {{"--", "-odd-port", "28A1"}, Action::Run, {"-odd-port", "28A1"}},
      {{"--", "--help"}, Action::Run, {"--help"}},
      {{"-"}, Action::Run, {"-"}},
      // Qt's own, with their values, are left for Qt.
      {{"-platform", "offscreen", "/dev/ttyUSB1"}, Action::Run, {"/dev/ttyUSB1"}},
      {{"--platform", "xcb", "-reverse", "/dev/ttyUSB1"}, Action::Run, {"/dev/ttyUSB1"}},
      {{"-style=fusion", "-display", ":1", "/dev/ttyUSB1"}, Action::Run, {"/dev/ttyUSB1"}},
      {{"--bogus"}, Action::Usage, {}},
      {{"-x", "/dev/ttyUSB0"}, Action::Usage, {}},
      {{"-reverse=1"}, Action::Usage, {}},
  };
  for (const LineCase& c : cases) {
    std::string shown;
    for (const std::string& a : c.arguments) shown += "'" + a + "' ";
    SCOPED_TRACE(shown);
    const CommandLine line = ParseCommandLine(c.arguments);
    EXPECT_EQ(line.Do, c.action);
    if (c.action != Action::Usage) {
      EXPECT_EQ(line.Operands, c.operands);
    }
    EXPECT_EQ(line.Problem.empty(), c.action != Action::Usage);
  }
}

TEST(CommandLine, UnknownOptionNamesItselfAndTheWayOut) {
  const CommandLine line = ParseCommandLine({"-dev/ttyUSB0"});
  EXPECT_NE(line.Problem.find("'-dev/ttyUSB0'"), std::string::npos) << line.Problem;
  EXPECT_NE(line.Problem.find("--"), std::string::npos) << line.Problem;
}

TEST(CommandLine, HelpNamesTheDefaultPortAndTheSensorOperand) {
  const std::string help = HelpText("/dev/ttyS0");
  EXPECT_EQ(help.rfind(UsageLine(), 0), 0u);
  EXPECT_NE(help.find("/dev/ttyS0"), std::string::npos);
  EXPECT_NE(help.find("ROM|NAME"), std::string::npos);
}

// Without a display the toolkit aborts in its constructor (status 134);
// heatview says so first and ends with a status of its own.
TEST(NoDisplay, IsToldBeforeTheToolkitTriesAndNotOtherwise) {
  const struct {
    std::vector<std::string> arguments;
    const char* qpaPlatform;
    const char* display;
    const char* wayland;
    bool refused;
  } cases[] = {
      {{"/dev/ttyUSB0"}, nullptr, nullptr, nullptr, true},
      {{"/dev/ttyUSB0"}, "", "", "", true},  // set, but empty
      {{"/dev/ttyUSB0", "28A1B2C3D4E5F6AC", "extra"}, nullptr, nullptr, nullptr, true},
      {{"/dev/ttyUSB0"}, nullptr, ":0", nullptr, false},
      {{"/dev/ttyUSB0"}, nullptr, nullptr, "wayland-0", false},
      {{"/dev/ttyUSB0"}, "offscreen", nullptr, nullptr, false},
      {{"-platform", "offscreen", "/dev/ttyUSB0"}, nullptr, nullptr, nullptr, false},
      {{"--platform=vnc", "/dev/ttyUSB0"}, nullptr, nullptr, nullptr, false},
      {{"-display", ":1", "/dev/ttyUSB0"}, nullptr, nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& a : c.arguments) shown += "'" + a + "' ";
    const StartPlan plan = PlanStart(c.arguments);
    ASSERT_EQ(plan.Do, CommandLine::Action::Run) << shown;
    const std::string problem = NoDisplayProblem(plan.DisplayNamed, c.qpaPlatform, c.display, c.wayland);
    if (c.refused) {
      EXPECT_EQ(problem,
                "no display to show the window on: neither DISPLAY nor WAYLAND_DISPLAY is set (start it in a "
                "desktop session, or name a display with -display)")
          << shown;
    } else {
      EXPECT_EQ(problem, "") << shown;
    }
  }
  EXPECT_EQ(DisplayFailedProblem(nullptr, ":31999", nullptr),
            "no display to show the window on could be reached (DISPLAY is ':31999')");
  EXPECT_EQ(DisplayFailedProblem("xcb", ":1", "wayland-0"),
            "no display to show the window on could be reached (QT_QPA_PLATFORM is 'xcb', DISPLAY is ':1', "
            "WAYLAND_DISPLAY is 'wayland-0')");
}

TEST(CommandLine, HelpNamesEveryExitStatus) {
  const std::string help = HelpText("/dev/ttyS0");
  for (int status : {0, 1, UsageExitStatus, NoDisplayExitStatus}) {
    const std::string number = " " + std::to_string(status) + " ";
    EXPECT_TRUE(help.find(number + "when") != std::string::npos || help.find(number + "for") != std::string::npos)
        << status;
  }
  for (std::size_t start = 0, end; (end = help.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_LE(end - start, 80u) << help.substr(start, end - start);
  }
}

}  // namespace
}  // namespace heatview
