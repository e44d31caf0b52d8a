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

}  // namespace
}  // namespace heatview
