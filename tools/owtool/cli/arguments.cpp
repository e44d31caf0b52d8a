#include "arguments.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <cmath>
#include <cstdlib>

namespace owtool {
namespace {

constexpr double kLongestWatchSeconds = 86400.0;  // a day: anything longer is a typo
// The alarm limits a person may set: the sensors' range.
constexpr int kLowestSettable = -55;
constexpr int kHighestSettable = 125;

ParsedArguments Usage(std::string error) {
  ParsedArguments parsed;
  parsed.action = ParsedArguments::Action::UsageError;
  parsed.error = std::move(error);
  return parsed;
}

// Plain decimal seconds ("10", "0.5"): strtod alone would also take hex,
// exponents, "inf" and leading blanks, none of which a person means here.
std::optional<std::uint32_t> WatchPeriodMs(const std::string& text) {
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  if (digits == 0) return std::nullopt;
  if (i < text.size() && text[i] == '.') {
    ++i;
    std::size_t fraction = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++fraction;
    if (fraction == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  const double seconds = std::strtod(text.c_str(), nullptr);
  if (!(seconds > 0.0) || seconds > kLongestWatchSeconds) return std::nullopt;
  const long long ms = std::llround(seconds * 1000.0);
  return static_cast<std::uint32_t>(ms < 1 ? 1 : ms);
}

std::string BadSeconds(const char* option, const std::string& value) {
  return "invalid " + std::string(option) + " value '" + value + "': expected seconds above 0, at most 86400";
}

// What the options have said so far; the first mistake is the one reported.
struct ParseState {
  Options options;
  bool help = false;
  bool version = false;
  std::optional<std::string> firstError;

  void Fail(std::string error) {
    if (!firstError) firstError = std::move(error);
  }
};

struct OptionRule {
  const char* shortName;  // "" when the option has none
  const char* longName;
  const char* needs;      // what its value is ("a file name"); nullptr for a flag
  void (*apply)(ParseState& state, const std::string& value);
};

void TakeWatch(ParseState& state, const std::string& value) {
  state.options.watchMs = WatchPeriodMs(value);
  if (!state.options.watchMs) state.Fail(BadSeconds("--watch", value));
}

void TakeInterval(ParseState& state, const std::string& value) {
  state.options.intervalMs = WatchPeriodMs(value);
  if (!state.options.intervalMs) state.Fail(BadSeconds("--interval", value));
}

// An option whose value is any text but empty, kept as it is.
template <std::optional<std::string> Options::*field>
void TakeText(ParseState& state, const std::string& value, const char* option, const char* needs) {
  if (value.empty()) return state.Fail("option '" + std::string(option) + "' needs " + needs);
  state.options.*field = value;
}

void TakeSensor(ParseState& state, const std::string& value) {
  if (value.empty()) return state.Fail("option '--sensor' needs a ROM code or a name");
  state.options.sensors.push_back(value);
}

void TakeNames(ParseState& state, const std::string& value) {
  TakeText<&Options::namesFile>(state, value, "--names", "a file name");
}
void TakeMqtt(ParseState& state, const std::string& value) {
  TakeText<&Options::mqtt>(state, value, "--mqtt", "HOST[:PORT]");
}
void TakeMqttUser(ParseState& state, const std::string& value) {
  TakeText<&Options::mqttUser>(state, value, "--mqtt-user", "a user name");
}
void TakeMqttPasswordFile(ParseState& state, const std::string& value) {
  TakeText<&Options::mqttPasswordFile>(state, value, "--mqtt-password-file", "a file name");
}
void TakeMetrics(ParseState& state, const std::string& value) {
  TakeText<&Options::metrics>(state, value, "--metrics", "ADDR:PORT");
}
void TakeResolution(ParseState& state, const std::string& value) {
  if (value != "9" && value != "10" && value != "11" && value != "12") {
    return state.Fail("invalid --resolution value '" + value + "': expected 9, 10, 11 or 12 bits");
  }
  state.options.resolutionBits = std::stoi(value);
}

// A whole number of degrees within the sensors' range, sign allowed.
std::optional<int> WholeDegrees(const std::string& text) {
  std::size_t digits = text.size() > 0 && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (digits == text.size() || text.size() - digits > 3) return std::nullopt;
  for (std::size_t i = digits; i < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
  }
  const int value = std::stoi(text);
  if (value < kLowestSettable || value > kHighestSettable) return std::nullopt;
  return value;
}

void TakeAlarm(ParseState& state, const std::string& value) {
  const std::size_t colon = value.find(':', 1);
  const std::optional<int> low = colon == std::string::npos ? std::nullopt : WholeDegrees(value.substr(0, colon));
  const std::optional<int> high = colon == std::string::npos ? std::nullopt : WholeDegrees(value.substr(colon + 1));
  if (!low || !high || *low > *high) {
    return state.Fail("invalid --alarm value '" + value +
                      "': expected LOW:HIGH, whole degrees Celsius from -55 to 125, LOW not above HIGH");
  }
  state.options.alarmLow = low;
  state.options.alarmHigh = high;
}

// Read before the rest of the line (ConfigFileOf); here only checked.
void TakeConfig(ParseState& state, const std::string& value) {
  if (value.empty()) state.Fail("option '--config' needs a file name");
}

constexpr OptionRule kOptions[] = {
    {"-h", "--help", nullptr, [](ParseState& state, const std::string&) { state.help = true; }},
    {"-V", "--version", nullptr, [](ParseState& state, const std::string&) { state.version = true; }},
    {"-j", "--json", nullptr, [](ParseState& state, const std::string&) { state.options.json = true; }},
    {"-F", "--fahrenheit", nullptr, [](ParseState& state, const std::string&) { state.options.fahrenheit = true; }},
    {"-w", "--watch", "a number of seconds", TakeWatch},
    {"-s", "--sensor", "a ROM code or a name", TakeSensor},
    {"", "--names", "a file name", TakeNames},
    {"", "--interval", "a number of seconds", TakeInterval},
    {"", "--mqtt", "HOST[:PORT]", TakeMqtt},
    {"", "--mqtt-user", "a user name", TakeMqttUser},
    {"", "--mqtt-password-file", "a file name", TakeMqttPasswordFile},
    {"", "--metrics", "ADDR:PORT", TakeMetrics},
    {"", "--config", "a file name", TakeConfig},
    {"", "--parasite", nullptr, [](ParseState& state, const std::string&) { state.options.parasite = true; }},
    {"", "--resolution", "9, 10, 11 or 12", TakeResolution},
    {"", "--alarm", "LOW:HIGH", TakeAlarm},
    {"", "--save", nullptr, [](ParseState& state, const std::string&) { state.options.save = true; }},
};

// The settings a file may hold: the options above that serve takes.
constexpr const char* kSettings[] = {"interval", "mqtt",  "mqtt-user", "mqtt-password-file",
                                     "metrics",  "names", "parasite"};
// The settings that are flags on the command line: yes or no in the file.
constexpr const char* kFlagSettings[] = {"parasite"};

// The option arg names, and the value written into it ("--opt=VALUE", or
// "-oVALUE" for an option that takes one); nullptr for no known option.
const OptionRule* MatchOption(const std::string& arg, std::optional<std::string>* inlineValue) {
  for (const OptionRule& rule : kOptions) {
    const std::string longName = rule.longName;
    const std::string shortName = rule.shortName;
    if (arg == longName || (!shortName.empty() && arg == shortName)) return &rule;
    if (arg.rfind(longName + "=", 0) == 0) {
      *inlineValue = arg.substr(longName.size() + 1);
      return &rule;
    }
    if (rule.needs != nullptr && !shortName.empty() && arg.size() > shortName.size() && arg[1] != '-' &&
        arg.rfind(shortName, 0) == 0) {
      *inlineValue = arg.substr(shortName.size());
      return &rule;
    }
  }
  return nullptr;
}

// One option at args[*i]; a value that follows it moves *i on.
void TakeOption(const std::vector<std::string>& args, std::size_t* i, ParseState& state) {
  const std::string& arg = args[*i];
  std::optional<std::string> value;
  const OptionRule* rule = MatchOption(arg, &value);
  if (rule == nullptr) return state.Fail("unknown option '" + arg + "'");
  if (rule->needs == nullptr) {
    if (value) return state.Fail("option '" + std::string(rule->longName) + "' takes no value");
    return rule->apply(state, "");
  }
  if (!value) {
    if (*i + 1 >= args.size()) return state.Fail("option '" + arg + "' needs " + rule->needs);
    value = args[++*i];
  }
  rule->apply(state, *value);
}

// Takes every option of args into state and returns the other arguments,
// PORT and COMMAND if all is well, in their order.
std::vector<std::string> TakeOptions(const std::vector<std::string>& args, ParseState& state) {
  std::vector<std::string> positional;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else {
      TakeOption(args, &i, state);
    }
  }
  return positional;
}

// serve is a service of its own: its rounds come every --interval, its
// output goes to the sinks. Empty when its options fit; otherwise why not.
std::string SettleServe(Options& options) {
  if (options.json || options.watchMs) return "serve takes neither --json nor --watch (its period is --interval)";
  if (!options.mqtt && !options.metrics) return "serve needs --mqtt, --metrics or both";
  if (!options.intervalMs) options.intervalMs = kDefaultServeIntervalMs;
  return "";
}

// configure writes once, and only what it is told.
std::string SettleConfigure(Options& options) {
  if (options.watchMs) return "configure takes no --watch";
  if (!options.resolutionBits && !options.alarmLow && !options.save) {
    return "configure needs --resolution, --alarm, --save or several of them";
  }
  return "";
}

// alarms compares one round's readings with their limits.
std::string SettleAlarms(Options& options) {
  if (options.watchMs) return "alarms takes no --watch";
  return "";
}

// The doctor writes sentences for a person, once.
std::string SettleDoctor(Options& options) {
  if (options.json || options.watchMs) return "the doctor takes neither --json nor --watch";
  return "";
}

struct CommandRule {
  const char* name;
  Command command;
  // Checks and completes the options for the command; empty when they fit,
  // otherwise why not. nullptr: every option the line allows fits.
  std::string (*settle)(Options& options);
};

constexpr CommandRule kCommands[] = {
    {"scan", Command::Scan, nullptr},
    {"read", Command::Read, nullptr},
    {"serve", Command::Serve, SettleServe},
    {"doctor", Command::Doctor, SettleDoctor},
    {"configure", Command::Configure, SettleConfigure},
    {"alarms", Command::Alarms, SettleAlarms},
};

// PORT and COMMAND from the arguments that are no options. Empty on
// success; otherwise what is missing, extra or unknown.
std::string TakePortAndCommand(const std::vector<std::string>& positional, Options& options) {
  if (positional.empty()) return "missing PORT and COMMAND";
  if (positional.size() == 1) return "missing COMMAND after PORT '" + positional[0] + "'";
  if (positional.size() > 2) return "unexpected argument '" + positional[2] + "'";
  if (positional[0].empty()) return "PORT must not be empty";
  options.port = positional[0];
  for (const CommandRule& rule : kCommands) {
    if (positional[1] != rule.name) continue;
    options.command = rule.command;
    return rule.settle != nullptr ? rule.settle(options) : "";
  }
  return "unknown command '" + positional[1] + "' (expected scan, read, serve, doctor, configure or alarms)";
}

// The options that belong to some commands only. Empty when they fit the
// command; otherwise which do not.
std::string OptionsFitTheCommand(const Options& options) {
  const bool readsSensors = options.command == Command::Read || options.command == Command::Serve ||
                           options.command == Command::Configure || options.command == Command::Alarms;
  if (!options.sensors.empty() && !readsSensors) {
    return "--sensor works with the read, serve, configure and alarms commands only";
  }
  if (options.parasite && !readsSensors) {
    return "--parasite works with the read, serve, configure and alarms commands only";
  }
  if ((options.resolutionBits || options.alarmLow || options.save) && options.command != Command::Configure) {
    return "--resolution, --alarm and --save work with configure only";
  }
  const bool serveOptions = options.intervalMs || options.mqtt || options.mqttUser || options.mqttPasswordFile ||
                            options.metrics;
  if (serveOptions && options.command != Command::Serve) {
    return "--interval, --mqtt, --mqtt-user, --mqtt-password-file and --metrics work with serve only";
  }
  if ((options.mqttUser || options.mqttPasswordFile) && !options.mqtt) {
    return "--mqtt-user and --mqtt-password-file need --mqtt";
  }
  return "";
}

}  // namespace

ParsedArguments ParseArguments(const std::vector<std::string>& args) {
  ParseState state;
  const std::vector<std::string> positional = TakeOptions(args, state);
  ParsedArguments parsed;
  if (state.help) {
    parsed.action = ParsedArguments::Action::Help;
    return parsed;
  }
  if (state.version) {
    parsed.action = ParsedArguments::Action::Version;
    return parsed;
  }
  if (state.firstError) return Usage(*state.firstError);
  if (std::string problem = TakePortAndCommand(positional, state.options); !problem.empty()) return Usage(problem);
  if (std::string problem = OptionsFitTheCommand(state.options); !problem.empty()) return Usage(problem);
  parsed.action = ParsedArguments::Action::Run;
  parsed.options = std::move(state.options);
  return parsed;
}

std::string HelpText() {
  return "Usage: owtool [OPTION]... PORT COMMAND\n"
         "Work with the devices on a 1-Wire bus that hangs on the serial port PORT\n"
         "through a passive TX/RX adapter. PORT is a device path such as /dev/ttyUSB0\n"
         "(a pseudo-terminal's path works too).\n"
         "\n"
         "Commands:\n"
         "  scan   list the ROM code of every device on the bus (16 hex digits, family\n"
         "         byte first) with the part name of known families\n"
         "  read   read the temperature of every DS18S20, DS18B20, DS1822, DS1825,\n"
         "         MAX31850 and DS28EA00 on the bus (or those given by --sensor), one\n"
         "         line per sensor, at the sensor's full resolution\n"
         "  serve  read the sensors every --interval seconds until SIGINT or SIGTERM and\n"
         "         publish them: to an MQTT broker (--mqtt, with Home Assistant\n"
         "         discovery) and as Prometheus metrics (--metrics)\n"
         "  doctor check the port, the adapter, the line and the devices step by step\n"
         "         and say what is wrong and how to fix it; it names parasite-powered\n"
         "         sensors and DS18B20s that are likely not Maxim parts\n"
         "  configure  write --resolution and --alarm into the sensors (every one, or\n"
         "         those given by --sensor), read them back, and with --save copy them\n"
         "         to the sensors' EEPROM\n"
         "  alarms read the sensors and list those at or beyond their alarm limits\n"
         "\n"
         "Options:\n"
         "  -s, --sensor ROM|NAME  read this sensor only, with no search (repeatable);\n"
         "                        ROM as 16 hex digits, 28.A1B2C3D4E5F6 or\n"
         "                        28-f6e5d4c3b2a1, or a name from the names file\n"
         "      --names FILE      the names file (default $XDG_CONFIG_HOME/owtool/names\n"
         "                        or ~/.config/owtool/names): one 'ROM name' per line\n"
         "  -F, --fahrenheit      degrees Fahrenheit in text; JSON adds \"fahrenheit\"\n"
         "  -j, --json            write JSON: one document per line, one per round\n"
         "                        (and one per event with --watch)\n"
         "  -w, --watch SECONDS   start a round every SECONDS seconds (fractions\n"
         "                        allowed, at most 86400) until SIGINT or SIGTERM;\n"
         "                        read searches once, then reads the sensors it knows,\n"
         "                        reports sensors that come and go, and waits for a\n"
         "                        lost port to come back\n"
         "      --interval SECONDS  serve: seconds between rounds (default 10)\n"
         "      --mqtt HOST[:PORT]  serve: publish to this MQTT broker (port 1883)\n"
         "      --mqtt-user USER    serve: the broker's user name\n"
         "      --mqtt-password-file FILE  serve: read the broker's password from FILE\n"
         "                        (default $CREDENTIALS_DIRECTORY/mqtt-password when\n"
         "                        there is one); never given on the command line\n"
         "      --metrics ADDR:PORT serve: answer GET /metrics there (127.0.0.1:9731)\n"
         "      --config FILE     serve: settings as 'key = value' lines with the long\n"
         "                        options' names; the command line overrides them\n"         "      --parasite        read every sensor as a parasite-powered (two-wire) one:\n"
         "                        never poll it, send nothing while it converts\n"
         "      --resolution BITS configure: 9, 10, 11 or 12 bits (a 9-bit conversion\n"
         "                        takes 94 ms, a 12-bit one 750 ms)\n"
         "      --alarm LOW:HIGH  configure: the alarm limits, whole degrees Celsius\n"
         "      --save            configure: copy the new settings to the EEPROM, so that\n"
         "                        they outlive a power cycle (the EEPROM wears)\n"
         "  -h, --help            show this help and exit\n"
         "  -V, --version         show the versions of owtool and the driver and exit\n"
         "  --                    end of options (for a PORT that starts with '-')\n"
         "\n"
         "A read that noise spoils is tried again by Match ROM (5 attempts); no value\n"
         "that failed its CRC is ever shown. A sensor whose conversion did not run or\n"
         "lost its power (85 degrees, or 127.94) converts again first, and a\n"
         "DS18S20's 85 degrees counts only when a second conversion confirms it.\n"
         "Each read asks which sensors are parasite-powered (Read Power Supply): those\n"
         "are never polled, and convert one at a time with the line idle. read\n"
         "remembers the sensors it found, per port, in $XDG_CACHE_HOME/owtool/sensors/\n"
         "(or ~/.cache/owtool/sensors/).\n"
         "\n"
         "Exit status:\n"
         "  0  success\n"
         "  1  the bus failed: a port error, a lost time slot, or a ROM search that\n"
         "     read a damaged code (devices may be missing from the list)\n"
         "  2  usage error, or a names file that cannot be read or has a bad line\n"
         "  3  PORT cannot be opened\n"
         "  4  no echo from the adapter: it is not connected\n"
         "  5  no device answered the reset; for read also: no sensor on the bus, or\n"
         "     a sensor did not answer its ROM code\n"
         "  6  a sensor's scratchpad failed its CRC, read all zero, kept its power-on\n"
         "     value or lost its power while converting (the others are still printed)\n"
         "  7  doctor: echoes come back too late for the driver's 50 ms deadline\n"
         "  8  doctor: the data line is held low (a short, or a device wired wrong)\n"
         "  9  serve: the metrics address cannot be bound, or the MQTT settings or\n"
         "     password file cannot be used\n"         "  10 alarms: a sensor is at or beyond its alarm limits\n"
         "  11 configure: a sensor did not take what was written (some clones keep a\n"
         "     fixed resolution)\n"
         "When several things fail, the first failure sets the status. With --watch a\n"
         "failed round is reported and the next one still runs; the status is that\n"
         "of the last round completed before the signal.\n"
         "\n"
         "Examples:\n"
         "  owtool /dev/ttyUSB0 scan\n"
         "  owtool /dev/ttyUSB0 read --sensor kitchen --sensor 28A1B2C3D4E5F6AC\n"
         "  owtool --json --watch 10 /dev/ttyUSB0 read\n"
         "  owtool /dev/ttyUSB0 doctor\n"
         "  owtool /dev/ttyUSB0 configure --resolution 9 --alarm -10:30 --save\n"
         "  owtool --mqtt localhost --metrics 127.0.0.1:9731 /dev/ttyUSB0 serve\n"
         "See owtool(1) for the output formats.\n";
}

std::optional<std::string> ConfigFileOf(const std::vector<std::string>& args) {
  std::optional<std::string> file;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") break;
    if (args[i] == "--config" && i + 1 < args.size()) file = args[++i];
    if (args[i].rfind("--config=", 0) == 0) file = args[i].substr(9);
  }
  return file;
}

std::string SettingsFileArguments(const std::string& text, const std::string& fileName,
                                  std::vector<std::string>* args) {
  std::size_t lineNumber = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    const auto trim = [](std::string s) {
      const auto first = s.find_first_not_of(" \t\r");
      if (first == std::string::npos) return std::string();
      return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
    };
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    const std::string where = fileName + ":" + std::to_string(lineNumber) + ": ";
    const auto equals = line.find('=');
    if (equals == std::string::npos) return where + "expected 'key = value'";
    const std::string key = trim(line.substr(0, equals));
    const std::string value = trim(line.substr(equals + 1));
    if (std::find(std::begin(kSettings), std::end(kSettings), key) == std::end(kSettings)) {
      return where + "unknown setting '" + key + "'";
    }
    if (value.empty()) return where + "the setting '" + key + "' has no value";
    if (std::find(std::begin(kFlagSettings), std::end(kFlagSettings), key) != std::end(kFlagSettings)) {
      if (value == "yes") {
        args->push_back("--" + key);
      } else if (value != "no") {
        return where + "the setting '" + key + "' is yes or no";
      }
      continue;
    }
    args->push_back("--" + key + "=" + value);
  }
  return "";
}

std::string VersionText(const char* toolVersion, std::int32_t driverVersion, const char* driverInfo) {
  const auto major = static_cast<std::uint32_t>(driverVersion) >> 16;
  const auto minor = static_cast<std::uint32_t>(driverVersion) & 0xFFFFu;
  const std::string driverVersionText = std::to_string(major) + "." + std::to_string(minor);
  std::string text = std::string("owtool ") + toolVersion + "\n";
  text += "wirelink driver " + driverVersionText;
  std::string info = driverInfo != nullptr ? driverInfo : "";
  // The driver's text opens with its own name and version, which the line
  // already gives; a text that says another version keeps it, as a clue.
  const std::string ownName = "wirelink v" + driverVersionText + ": ";
  if (info.rfind(ownName, 0) == 0) info.erase(0, ownName.size());
  if (!info.empty()) text += ": " + info;
  return text + "\n";
}

}  // namespace owtool
