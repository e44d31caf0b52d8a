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

std::string BadSeconds(const std::string& option, const std::string& value) {
  return "invalid " + option + " value '" + value + "': expected seconds above 0, at most 86400";
}

// The commands, one bit each, for the sets of commands that take an option.
constexpr unsigned CommandBit(Command command) { return 1u << static_cast<unsigned>(command); }
constexpr unsigned kEveryCommand = CommandBit(Command::Scan) | CommandBit(Command::Read) |
                                   CommandBit(Command::Doctor) | CommandBit(Command::Serve) |
                                   CommandBit(Command::Configure) | CommandBit(Command::Alarms);
constexpr unsigned kSensorCommands =
    CommandBit(Command::Read) | CommandBit(Command::Serve) | CommandBit(Command::Configure) | CommandBit(Command::Alarms);

// The commands that take some options, and what a command line hears that
// gives them to another command.
struct OptionScope {
  unsigned commands;
  const char* refusal;
};

constexpr OptionScope kAnyCommand{kEveryCommand, nullptr};
constexpr OptionScope kSensorScope{kSensorCommands,
                                   "--sensor works with the read, serve, configure and alarms commands only"};
constexpr OptionScope kParasiteScope{kSensorCommands,
                                     "--parasite works with the read, serve, configure and alarms commands only"};
constexpr OptionScope kConfigureScope{CommandBit(Command::Configure),
                                      "--resolution, --alarm and --save work with configure only"};
constexpr OptionScope kServeScope{
    CommandBit(Command::Serve),
    "--interval, --mqtt, --mqtt-user, --mqtt-password-file, --mqtt-id and --metrics work with serve only"};
// The order in which a command line's misplaced options are told.
constexpr const OptionScope* kScopesInOrder[] = {&kSensorScope, &kParasiteScope, &kConfigureScope, &kServeScope};

// What the options have said so far; the first mistake is the one reported.
struct ParseState {
  Options options;
  bool help = false;
  bool version = false;
  std::vector<const OptionScope*> scopesUsed;  // of every option given
  std::optional<std::string> firstError;

  void Fail(std::string error) {
    if (!firstError) firstError = std::move(error);
  }
};

struct OptionRule {
  const char* shortName;  // "" when the option has none
  const char* longName;
  const char* needs;      // what its value is ("a file name"); nullptr for a flag
  const OptionScope* scope;
  // Takes the value; `name` is how the value was given: the option
  // ("--interval") on the command line, the key ("interval") in a file.
  void (*apply)(ParseState& state, const std::string& value, const std::string& name);
};

void TakeWatch(ParseState& state, const std::string& value, const std::string& name) {
  state.options.watchMs = WatchPeriodMs(value);
  if (!state.options.watchMs) state.Fail(BadSeconds(name, value));
}

void TakeInterval(ParseState& state, const std::string& value, const std::string& name) {
  state.options.intervalMs = WatchPeriodMs(value);
  if (!state.options.intervalMs) state.Fail(BadSeconds(name, value));
}

// An option whose value is any text but empty, kept as it is.
template <std::optional<std::string> Options::*field>
void TakeText(ParseState& state, const std::string& value, const std::string& name, const char* needs) {
  if (value.empty()) return state.Fail("option '" + name + "' needs " + needs);
  state.options.*field = value;
}

void TakeSensor(ParseState& state, const std::string& value, const std::string& name) {
  if (value.empty()) return state.Fail("option '" + name + "' needs a ROM code or a name");
  state.options.sensors.push_back(value);
}

void TakeNames(ParseState& state, const std::string& value, const std::string& name) {
  TakeText<&Options::namesFile>(state, value, name, "a file name");
}
void TakeMqtt(ParseState& state, const std::string& value, const std::string& name) {
  TakeText<&Options::mqtt>(state, value, name, "HOST[:PORT]");
}
void TakeMqttUser(ParseState& state, const std::string& value, const std::string& name) {
  TakeText<&Options::mqttUser>(state, value, name, "a user name");
}
void TakeMqttPasswordFile(ParseState& state, const std::string& value, const std::string& name) {
  TakeText<&Options::mqttPasswordFile>(state, value, name, "a file name");
}
void TakeMqttId(ParseState& state, const std::string& value, const std::string& name) {
  TakeText<&Options::mqttId>(state, value, name, "a name for this instance");
}
void TakeMetrics(ParseState& state, const std::string& value, const std::string& name) {
  TakeText<&Options::metrics>(state, value, name, "ADDR:PORT");
}
void TakeResolution(ParseState& state, const std::string& value, const std::string& name) {
  if (value != "9" && value != "10" && value != "11" && value != "12") {
    return state.Fail("invalid " + name + " value '" + value + "': expected 9, 10, 11 or 12 bits");
  }
  state.options.resolutionBits = std::stoi(value);
}

// The kinds the driver's WIRELINK_ADAPTER takes, and no other: a typo would
// otherwise reach the driver, which refuses every open for it.
void TakeAdapter(ParseState& state, const std::string& value, const std::string& name) {
  if (value != "auto" && value != "passive" && value != "ds2480b") {
    return state.Fail("invalid " + name + " value '" + value + "': expected auto, passive or ds2480b");
  }
  state.options.adapter = value;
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

void TakeAlarm(ParseState& state, const std::string& value, const std::string& name) {
  const std::size_t colon = value.find(':', 1);
  const std::optional<int> low = colon == std::string::npos ? std::nullopt : WholeDegrees(value.substr(0, colon));
  const std::optional<int> high = colon == std::string::npos ? std::nullopt : WholeDegrees(value.substr(colon + 1));
  if (!low || !high || *low > *high) {
    return state.Fail("invalid " + name + " value '" + value +
                      "': expected LOW:HIGH, whole degrees Celsius from -55 to 125, LOW not above HIGH");
  }
  state.options.alarmLow = low;
  state.options.alarmHigh = high;
}

// Read before the rest of the line (ConfigFileOf); here only checked.
void TakeConfig(ParseState& state, const std::string& value, const std::string& name) {
  if (value.empty()) state.Fail("option '" + name + "' needs a file name");
}

using Value = const std::string&;

constexpr OptionRule kOptions[] = {
    {"-h", "--help", nullptr, &kAnyCommand, [](ParseState& state, Value, Value) { state.help = true; }},
    {"-V", "--version", nullptr, &kAnyCommand, [](ParseState& state, Value, Value) { state.version = true; }},
    {"-j", "--json", nullptr, &kAnyCommand, [](ParseState& state, Value, Value) { state.options.json = true; }},
    {"-F", "--fahrenheit", nullptr, &kAnyCommand,
     [](ParseState& state, Value, Value) { state.options.fahrenheit = true; }},
    {"-w", "--watch", "a number of seconds", &kAnyCommand, TakeWatch},
    {"-s", "--sensor", "a ROM code or a name", &kSensorScope, TakeSensor},
    {"", "--names", "a file name", &kAnyCommand, TakeNames},
    {"", "--interval", "a number of seconds", &kServeScope, TakeInterval},
    {"", "--mqtt", "HOST[:PORT]", &kServeScope, TakeMqtt},
    {"", "--mqtt-user", "a user name", &kServeScope, TakeMqttUser},
    {"", "--mqtt-password-file", "a file name", &kServeScope, TakeMqttPasswordFile},
    {"", "--mqtt-id", "a name for this instance", &kServeScope, TakeMqttId},
    {"", "--metrics", "ADDR:PORT", &kServeScope, TakeMetrics},
    {"", "--config", "a file name", &kAnyCommand, TakeConfig},
    {"", "--adapter", "auto, passive or ds2480b", &kAnyCommand, TakeAdapter},
    {"", "--parasite", nullptr, &kParasiteScope,
     [](ParseState& state, Value, Value) { state.options.parasite = true; }},
    {"", "--resolution", "9, 10, 11 or 12", &kConfigureScope, TakeResolution},
    {"", "--alarm", "LOW:HIGH", &kConfigureScope, TakeAlarm},
    {"", "--save", nullptr, &kConfigureScope, [](ParseState& state, Value, Value) { state.options.save = true; }},
};

// The settings a file may hold: the options above that serve takes.
constexpr const char* kSettings[] = {"interval", "mqtt",     "mqtt-user", "mqtt-password-file", "mqtt-id", "metrics",
                                     "names",    "parasite", "adapter"};
// The settings that are flags on the command line: yes or no in the file.
constexpr const char* kFlagSettings[] = {"parasite"};
// The byte-order mark some editors put before the first line.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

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
  state.scopesUsed.push_back(rule->scope);
  if (rule->needs == nullptr) {
    if (value) return state.Fail("option '" + std::string(rule->longName) + "' takes no value");
    return rule->apply(state, "", rule->longName);
  }
  if (!value) {
    if (*i + 1 >= args.size()) return state.Fail("option '" + arg + "' needs " + rule->needs);
    value = args[++*i];
  }
  rule->apply(state, *value, rule->longName);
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
std::string OptionsFitTheCommand(const ParseState& state) {
  const Options& options = state.options;
  for (const OptionScope* scope : kScopesInOrder) {
    const bool used = std::find(state.scopesUsed.begin(), state.scopesUsed.end(), scope) != state.scopesUsed.end();
    if (used && (scope->commands & CommandBit(options.command)) == 0) return scope->refusal;
  }
  if ((options.mqttUser || options.mqttPasswordFile || options.mqttId) && !options.mqtt) {
    return "--mqtt-user, --mqtt-password-file and --mqtt-id need --mqtt";
  }
  // A broker is given a password only with a user name: alone it would be
  // dropped without a word.
  if (options.mqttPasswordFile && !options.mqttUser) return "--mqtt-password-file needs --mqtt-user";
  return "";
}

// The command that the line's own words name, if it names a known one.
std::optional<Command> CommandOf(const std::vector<std::string>& commandLine) {
  ParseState ignored;
  const std::vector<std::string> positional = TakeOptions(commandLine, ignored);
  if (positional.size() < 2) return std::nullopt;
  for (const CommandRule& rule : kCommands) {
    if (positional[1] == rule.name) return rule.command;
  }
  return std::nullopt;
}

// The settings of a file that the command takes, as options: one file
// serves several commands (serve's interval is nothing to read), so the
// others are left out. Left in when the command is not known, for the
// command's own error to be the one reported.
std::vector<std::string> SettingsForTheCommand(const std::vector<std::string>& settings,
                                               std::optional<Command> command) {
  std::vector<std::string> kept;
  for (const std::string& setting : settings) {
    std::optional<std::string> value;
    const OptionRule* rule = MatchOption(setting, &value);
    if (!command || rule == nullptr || (rule->scope->commands & CommandBit(*command)) != 0) kept.push_back(setting);
  }
  return kept;
}

}  // namespace

ParsedArguments ParseArguments(const std::vector<std::string>& args, std::size_t fromSettingsFile) {
  fromSettingsFile = std::min(fromSettingsFile, args.size());
  const std::vector<std::string> commandLine(args.begin() + static_cast<std::ptrdiff_t>(fromSettingsFile), args.end());
  std::vector<std::string> all = SettingsForTheCommand(
      std::vector<std::string>(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(fromSettingsFile)),
      CommandOf(commandLine));
  all.insert(all.end(), commandLine.begin(), commandLine.end());
  ParseState state;
  const std::vector<std::string> positional = TakeOptions(all, state);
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
  if (std::string problem = OptionsFitTheCommand(state); !problem.empty()) return Usage(problem);
  parsed.action = ParsedArguments::Action::Run;
  parsed.options = std::move(state.options);
  return parsed;
}

std::string HelpText() {
  return "Usage: owtool [OPTION]... PORT COMMAND\n"
         "Work with the devices on a 1-Wire bus that hangs on the serial port PORT\n"
         "through a passive TX/RX adapter or a DS2480B-based one (DS9097U, LinkUSB).\n"
         "PORT is a device path such as /dev/ttyUSB0 (a pseudo-terminal's path works\n"
         "too).\n"
         "\n"
         "Commands:\n"
         "  scan   list the ROM code of every device on the bus (16 hex digits, family\n"
         "         byte first) with the part name of known families\n"
         "  read   read the temperature of every DS18S20, DS18B20, DS1822, DS1825,\n"
         "         MAX31850 and DS28EA00 on the bus (or those given by --sensor), one\n"
         "         line per sensor, at the sensor's full resolution\n"
         "  serve  read the sensors every --interval seconds until SIGINT, SIGTERM or\n"
         "         SIGHUP and publish them: to an MQTT broker (--mqtt, with Home\n"
         "         Assistant discovery) and as Prometheus metrics (--metrics)\n"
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
         "                        allowed, at most 86400) until SIGINT, SIGTERM or SIGHUP;\n"
         "                        read searches once, then reads the sensors it knows,\n"
         "                        reports sensors that come and go, and waits for a\n"
         "                        lost port to come back\n"
         "      --interval SECONDS  serve: seconds between rounds (default 10)\n"
         "      --mqtt HOST[:PORT]  serve: publish to this MQTT broker (port 1883)\n"
         "      --mqtt-user USER    serve: the broker's user name\n"
         "      --mqtt-password-file FILE  serve: read the broker's password from FILE\n"
         "                        (default $CREDENTIALS_DIRECTORY/mqtt-password when\n"
         "                        there is one); never given on the command line;\n"
         "                        needs --mqtt-user\n"
         "      --mqtt-id ID        serve: the instance's status topic wirelink/ID/status\n"
         "                        (default HOST-PORTNAME, e.g. pi-ttyUSB0)\n"
         "      --metrics ADDR:PORT serve: answer GET /metrics there (127.0.0.1:9731)\n"
         "      --config FILE     settings as 'key = value' lines with the long options'\n"
         "                        names, for serve; the command line overrides them,\n"
         "                        and a command ignores those it does not take\n"
         "      --adapter KIND    the adapter on PORT: passive, ds2480b or auto (the\n"
         "                        driver's choice); wins over WIRELINK_ADAPTER\n"
         "      --parasite        read every sensor as a parasite-powered (two-wire) one:\n"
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
         "  2  usage error, or a names or settings file that cannot be read or has a\n"
         "     bad line\n"
         "  3  PORT cannot be opened\n"
         "  4  no echo from the adapter: it is not connected\n"
         "  5  no device answered the reset; for read also: no sensor on the bus, or\n"
         "     a sensor did not answer its ROM code\n"
         "  6  a sensor's scratchpad failed its CRC, read all zero, kept its power-on\n"
         "     value or lost its power while converting (the others are still printed)\n"
         "  7  doctor: echoes come back too late for the driver's 50 ms deadline\n"
         "  8  doctor: the data line is held low (a short, or a device wired wrong)\n"
         "  9  serve: the metrics address cannot be bound, or the MQTT settings or\n"
         "     password file cannot be used\n"
         "  10 alarms: a sensor is at or beyond its alarm limits\n"
         "  11 configure: a sensor did not take what was written (some clones keep a\n"
         "     fixed resolution)\n"
         "  12 doctor: the port sends data of its own: another device is on it, or a\n"
         "     console\n"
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

namespace {

bool SettingBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string TrimmedSetting(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && SettingBlank(text[begin])) ++begin;
  while (end > begin && SettingBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// The line without its comment: a '#' at its start or after a blank opens
// one; a '#' inside a word ("pass#1") is part of it.
std::string WithoutComment(const std::string& line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '#' && (i == 0 || SettingBlank(line[i - 1]))) return line.substr(0, i);
  }
  return line;
}

// One "key = value" line as an option, into *args. Empty on success;
// otherwise what is wrong with it, named by its key.
std::string SettingArgument(const std::string& line, std::vector<std::string>* args) {
  const auto equals = line.find('=');
  if (equals == std::string::npos) return "expected 'key = value'";
  const std::string key = TrimmedSetting(line.substr(0, equals));
  const std::string value = TrimmedSetting(line.substr(equals + 1));
  if (std::find(std::begin(kSettings), std::end(kSettings), key) == std::end(kSettings)) {
    return "unknown setting '" + key + "'";
  }
  if (value.empty()) return "the setting '" + key + "' has no value";
  if (std::find(std::begin(kFlagSettings), std::end(kFlagSettings), key) != std::end(kFlagSettings)) {
    if (value == "yes") {
      args->push_back("--" + key);
    } else if (value != "no") {
      return "the setting '" + key + "' is yes or no";
    }
    return "";
  }
  // The value is judged here, by the option's own rule, so that a bad one
  // is told with its line; the command line would not know where it came from.
  const std::string option = "--" + key + "=" + value;
  std::optional<std::string> inlineValue;
  const OptionRule* rule = MatchOption(option, &inlineValue);
  ParseState judged;
  if (rule != nullptr) rule->apply(judged, value, key);
  if (judged.firstError) return *judged.firstError;
  args->push_back(option);
  return "";
}

}  // namespace

std::string SettingsFileArguments(const std::string& text, const std::string& fileName,
                                  std::vector<std::string>* args) {
  const std::size_t skipped = text.rfind(kByteOrderMark, 0) == 0 ? sizeof kByteOrderMark - 1 : 0;
  std::size_t lineNumber = 0;
  std::size_t start = skipped;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = TrimmedSetting(WithoutComment(text.substr(start, end - start)));
    start = end + 1;
    ++lineNumber;
    if (line.empty()) continue;
    if (const std::string problem = SettingArgument(line, args); !problem.empty()) {
      return fileName + ":" + std::to_string(lineNumber) + ": " + problem;
    }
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
