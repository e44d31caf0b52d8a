#include "core/command_line.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "names.h"

namespace heatview {

namespace {

// The toolkit's own options, which it takes out of the command line itself
// (with one dash or two): those that take a value, then those that do not.
const char* const ToolkitOptionsWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qmljsdebugger", "qwindowgeometry",
    "qwindowicon", "qwindowtitle", "session", "display", "geometry", "style", "stylesheet",
};
const char* const ToolkitFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

template <std::size_t N>
bool Lists(const char* const (&names)[N], const std::string& name) {
  return std::find_if(std::begin(names), std::end(names), [&](const char* listed) { return name == listed; }) !=
         std::end(names);
}

}  // namespace

std::string ResolveSensorOperand(const std::string& operand, std::optional<onewire::RomCode>* sensor) {
  onewire::SensorNames names;
  std::string problem;
  // A code needs no names file, so a broken one cannot stand in its way.
  if (!onewire::ParseRomText(operand)) {
    problem = onewire::LoadNames(onewire::DefaultNamesPath(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME")),
                                 false, &names);
  }
  std::vector<onewire::RomCode> chosen;
  if (problem.empty()) problem = onewire::ResolveSensors({operand}, names, &chosen);
  if (problem.empty()) *sensor = chosen.front();
  return problem;
}

StartPlan PlanStart(const std::vector<std::string>& arguments) {
  const CommandLine line = ParseCommandLine(arguments);
  StartPlan plan;
  plan.Do = line.Do;
  plan.Operands = line.Operands;
  plan.Problem = line.Problem;
  plan.DisplayNamed = line.DisplayNamed;
  plan.ShowUsageLine = line.Do == CommandLine::Action::Usage;
  if (line.Do == CommandLine::Action::Run && line.Operands.size() >= 2) {
    plan.Problem = ResolveSensorOperand(line.Operands[1], &plan.Sensor);
    if (!plan.Problem.empty()) plan.Do = CommandLine::Action::Usage;
  }
  return plan;
}

namespace {

bool Set(const char* variable) { return variable != nullptr && variable[0] != '\0'; }

}  // namespace

std::string NoDisplayProblem(bool displayNamed, const char* qpaPlatform, const char* display,
                             const char* waylandDisplay) {
  if (displayNamed || Set(qpaPlatform) || Set(display) || Set(waylandDisplay)) return "";
  return "no display to show the window on: neither DISPLAY nor WAYLAND_DISPLAY is set (start it in a desktop "
         "session, or name a display with -display)";
}

std::string DisplayFailedProblem(const char* qpaPlatform, const char* display, const char* waylandDisplay) {
  std::string given;
  const auto add = [&given](const char* name, const char* value) {
    if (Set(value)) given += std::string(given.empty() ? "" : ", ") + name + " is '" + value + "'";
  };
  add("QT_QPA_PLATFORM", qpaPlatform);
  add("DISPLAY", display);
  add("WAYLAND_DISPLAY", waylandDisplay);
  return "no display to show the window on could be reached" + (given.empty() ? "" : " (" + given + ")");
}

std::string UsageLine() { return "Usage: heatview [OPTION]... [--] [PORT [ROM|NAME]]"; }

std::string HelpText(const std::string& defaultPort) {
  return UsageLine() +
         "\n"
         "Shows the temperature of a DS18B20 or DS18S20 sensor on a 1-Wire bus, read\n"
         "through a passive adapter on a serial port, averaged over the last 16 reads.\n"
         "\n"
         "  PORT       the adapter's serial port (default " + defaultPort + ")\n"
         "  ROM|NAME   the sensor to read when the bus carries several: its ROM code\n"
         "             (28A1B2C3D4E5F601, 28.A1B2C3D4E5F6 or 28-f6e5d4c3b2a1) or its\n"
         "             name in owtool's names file (~/.config/owtool/names);\n"
         "             owtool PORT scan lists the codes\n"
         "  -h, --help     show this help and exit\n"
         "  -V, --version  show the version and exit\n"
         "  --             ends the options: a PORT beginning with '-' follows it\n"
         "\n"
         "While the display shows ----, the window's tooltip says why. Right-click the\n"
         "window for the history of the readings and to copy the temperature.\n"
         "Qt's own options (-platform, -display, -style, ...) are taken as Qt takes them.\n"
         "\n"
         "Exit status: 0 when the window was closed; 1 when a sensor read never ended\n"
         "after the close; 2 for a bad command line, or a sensor that is neither a ROM\n"
         "code nor a known name; 3 when there is no display to show the window on.\n";
}

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  bool options = true;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (!options || argument.size() < 2 || argument[0] != '-') {
      line.Operands.push_back(argument);
      continue;
    }
    if (argument == "--") {
      options = false;
      continue;
    }
    if (argument == "-h" || argument == "--help") {
      line.Do = CommandLine::Action::Help;
      return line;
    }
    if (argument == "-V" || argument == "--version") {
      line.Do = CommandLine::Action::Version;
      return line;
    }
    std::string name = argument.substr(argument[1] == '-' ? 2 : 1);
    const auto equals = name.find('=');
    const bool valueAttached = equals != std::string::npos;
    if (valueAttached) name.erase(equals);
    if (Lists(ToolkitOptionsWithValue, name)) {
      if (!valueAttached) ++i;  // its value is the toolkit's too
      if (name == "platform" || name == "display") line.DisplayNamed = true;
      continue;
    }
    if (!valueAttached && Lists(ToolkitFlags, name)) continue;
    line.Do = CommandLine::Action::Usage;
    line.Problem = "unknown option '" + argument + "' (a port whose name begins with '-' goes after --)";
    return line;
  }
  return line;
}

}  // namespace heatview
