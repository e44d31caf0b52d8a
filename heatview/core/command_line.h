// heatview's command line: the port, the sensor when the bus carries several,
// --help and --version. Qt's own options are left for Qt.
#ifndef HEATVIEW_CORE_COMMAND_LINE_H
#define HEATVIEW_CORE_COMMAND_LINE_H

#include <optional>
#include <string>
#include <vector>

#include "rom_code.h"

namespace heatview {

struct CommandLine {
  enum class Action { Run, Help, Version, Usage };
  Action Do = Action::Run;
  // The port, then the sensor (ROM code or name), as given; either may be
  // missing. Further operands are ignored.
  std::vector<std::string> Operands;
  std::string Problem;  // for Usage: what is wrong, in one line
  bool DisplayNamed = false;  // the toolkit's -platform or -display says where the window goes
};

// arguments: the command line after the program name. Options come before
// the operands; "--" ends them, so that a port whose name begins with "-"
// can follow it.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// The sensor operand: a ROM code in any spelling, or a name from owtool's
// names file. Empty on success; else what is wrong with it (or the file).
std::string ResolveSensorOperand(const std::string& operand, std::optional<onewire::RomCode>* sensor);

// The command line as both windows act on it, before any window exists: a
// sensor operand that cannot be resolved turns Run into Usage.
struct StartPlan {
  CommandLine::Action Do = CommandLine::Action::Run;
  std::vector<std::string> Operands;       // Run: the port, then the sensor, as given
  std::optional<onewire::RomCode> Sensor;  // Run: the sensor to read among several
  std::string Problem;                     // Usage: what is wrong, in one line
  bool ShowUsageLine = false;              // Usage: the command line's form is wrong, so the usage line helps
  bool DisplayNamed = false;               // Run: the toolkit's -platform or -display was given
};

StartPlan PlanStart(const std::vector<std::string>& arguments);

// The exit status of a command line that cannot be used.
inline constexpr int UsageExitStatus = 2;

// The exit status when there is no display to show the window on.
inline constexpr int NoDisplayExitStatus = 3;

// Where the window would go, as the toolkit finds it: a platform or display
// named by -platform, -display or QT_QPA_PLATFORM, an X display (DISPLAY) or
// a Wayland one (WAYLAND_DISPLAY). Empty when there is one; otherwise, in
// one line, why the window cannot be shown, for the toolkit would abort
// there. A null or empty variable is not set.
std::string NoDisplayProblem(bool displayNamed, const char* qpaPlatform, const char* display,
                             const char* waylandDisplay);

// The one line for a toolkit that could not reach its display after all
// (DISPLAY names an X server that is not there): what it was given.
std::string DisplayFailedProblem(const char* qpaPlatform, const char* display, const char* waylandDisplay);

// "Usage: heatview [OPTION]... [--] [PORT [ROM|NAME]]"
std::string UsageLine();
// The whole --help text. defaultPort: this system's name for COM1.
std::string HelpText(const std::string& defaultPort);

}  // namespace heatview

#endif
