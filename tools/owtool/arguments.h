// owtool's command line: what to do, or why the line makes no sense.
#ifndef OWTOOL_ARGUMENTS_H
#define OWTOOL_ARGUMENTS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace owtool {

enum class Command { Scan, Read, Doctor };

struct Options {
  std::string port;
  Command command = Command::Scan;
  bool json = false;
  std::optional<std::uint32_t> watchMs;  // the period of --watch; none: one round
};

struct ParsedArguments {
  enum class Action { Run, Help, Version, UsageError };
  Action action = Action::UsageError;
  Options options;    // for Run
  std::string error;  // for UsageError: one line, without the program name
};

// Reads the arguments after the program name. Options may stand anywhere
// before "--"; --help and then --version win over everything else on the line.
ParsedArguments ParseArguments(const std::vector<std::string>& args);

// The text of --help and --version.
std::string HelpText();
std::string VersionText(const char* toolVersion, std::int32_t driverVersion, const char* driverInfo);

}  // namespace owtool

#endif
