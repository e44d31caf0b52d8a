// owtool's command line: what to do, or why the line makes no sense.
#ifndef OWTOOL_ARGUMENTS_H
#define OWTOOL_ARGUMENTS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace owtool {

enum class Command { Scan, Read, Doctor, Serve, Configure, Alarms };

struct Options {
  std::string port;
  Command command = Command::Scan;
  bool json = false;
  bool fahrenheit = false;
  std::optional<std::uint32_t> watchMs;  // the period of --watch; none: one round
  std::vector<std::string> sensors;      // --sensor: ROM codes or names, as given
  std::optional<std::string> namesFile;  // --names; none: the default file
  bool parasite = false;                 // --parasite: read every sensor as a parasite-powered one
  // --adapter: auto, passive or ds2480b, the driver's WIRELINK_ADAPTER for
  // this process; none: whatever the environment says.
  std::optional<std::string> adapter;
  // configure: what to write (at least one of them).
  std::optional<int> resolutionBits;  // --resolution 9..12
  std::optional<int> alarmLow;        // --alarm LOW:HIGH, whole degrees
  std::optional<int> alarmHigh;
  bool save = false;                  // --save: copy to EEPROM
  // serve: the period of its rounds (--interval), and where the readings go.
  std::optional<std::uint32_t> intervalMs;
  std::optional<std::string> mqtt;              // HOST[:PORT]
  std::optional<std::string> mqttUser;
  std::optional<std::string> mqttPasswordFile;  // the password itself never passes the command line
  std::optional<std::string> mqttId;            // the instance in the status topic
  std::optional<std::string> metrics;           // ADDR:PORT
};

// serve's period when --interval does not say.
inline constexpr std::uint32_t kDefaultServeIntervalMs = 10000;

struct ParsedArguments {
  enum class Action { Run, Help, Version, UsageError };
  Action action = Action::UsageError;
  Options options;    // for Run
  std::string error;  // for UsageError: one line, without the program name
};

// Reads the arguments after the program name. Options may stand anywhere
// before "--"; --help and then --version win over everything else on the line.
// The first fromSettingsFile of args are a settings file's options
// (SettingsFileArguments): those the command does not take are left out,
// where the command line's own are refused.
ParsedArguments ParseArguments(const std::vector<std::string>& args, std::size_t fromSettingsFile = 0);

// The largest settings file read: a few dozen lines are all it can hold.
inline constexpr std::size_t kLargestSettingsFile = 64 * 1024;

// The settings file (--config), written for serve and read by every
// command: "key = value" lines whose keys are the long options without
// their dashes (interval, mqtt, mqtt-user, mqtt-password-file, mqtt-id,
// metrics, names, adapter, and parasite = yes or no), blank lines and '#' comments, which
// take a whole line or end one after a blank; a byte-order mark before the
// first line is skipped. Adds them to *args as options, to stand before the
// command line's own, which override them. Empty on success; otherwise the
// first problem, as "FILE:LINE: what", a setting named by its key.
std::string SettingsFileArguments(const std::string& text, const std::string& fileName,
                                  std::vector<std::string>* args);

// The --config FILE that args name, if any.
std::optional<std::string> ConfigFileOf(const std::vector<std::string>& args);

// The text of --help and --version.
std::string HelpText();
std::string VersionText(const char* toolVersion, std::int32_t driverVersion, const char* driverInfo);

}  // namespace owtool

#endif
