#include "arguments.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace owtool {
namespace {

constexpr double kLongestWatchSeconds = 86400.0;  // a day: anything longer is a typo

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

std::string BadWatch(const std::string& value) {
  return "invalid --watch value '" + value + "': expected seconds above 0, at most 86400";
}

// The options that take a value, in their spellings without one.
bool IsOptionWithValue(const std::string& arg) {
  return arg == "-w" || arg == "--watch" || arg == "-s" || arg == "--sensor" || arg == "--names";
}

// The value of an option that takes one: "--opt VALUE", "--opt=VALUE" or
// "-oVALUE" (shortName may be empty). Nothing when arg is another option, or
// when the value is missing (then the failure is noted).
template <typename Fail>
std::optional<std::string> ValueOf(const std::string& arg, const std::string& shortName, const std::string& longName,
                                   const char* what, const std::vector<std::string>& args, std::size_t* i, Fail* fail) {
  if (arg == longName || (!shortName.empty() && arg == shortName)) {
    if (*i + 1 >= args.size()) {
      (*fail)("option '" + arg + "' needs " + what);
      return std::nullopt;
    }
    return args[++*i];
  }
  if (arg.rfind(longName + "=", 0) == 0) return arg.substr(longName.size() + 1);
  if (!shortName.empty() && arg.size() > shortName.size() && arg.rfind(shortName, 0) == 0 && arg[1] != '-') {
    return arg.substr(shortName.size());
  }
  return std::nullopt;
}

}  // namespace

ParsedArguments ParseArguments(const std::vector<std::string>& args) {
  bool help = false;
  bool version = false;
  std::optional<std::string> firstError;
  std::vector<std::string> positional;
  Options options;

  auto fail = [&firstError](std::string error) {
    if (!firstError) firstError = std::move(error);
  };

  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "-h" || arg == "--help") {
      help = true;
    } else if (arg == "-V" || arg == "--version") {
      version = true;
    } else if (arg == "-j" || arg == "--json") {
      options.json = true;
    } else if (arg == "-F" || arg == "--fahrenheit") {
      options.fahrenheit = true;
    } else if (const std::optional<std::string> value = ValueOf(arg, "-w", "--watch", "a number of seconds", args, &i, &fail)) {
      options.watchMs = WatchPeriodMs(*value);
      if (!options.watchMs) fail(BadWatch(*value));
    } else if (const std::optional<std::string> value = ValueOf(arg, "-s", "--sensor", "a ROM code or a name", args, &i, &fail)) {
      if (value->empty()) {
        fail("option '--sensor' needs a ROM code or a name");
      } else {
        options.sensors.push_back(*value);
      }
    } else if (const std::optional<std::string> value = ValueOf(arg, "", "--names", "a file name", args, &i, &fail)) {
      if (value->empty()) {
        fail("option '--names' needs a file name");
      } else {
        options.namesFile = *value;
      }
    } else if (IsOptionWithValue(arg)) {
      // ValueOf reported the missing value already.
    } else if (arg.rfind("--json=", 0) == 0 || arg.rfind("--help=", 0) == 0 || arg.rfind("--version=", 0) == 0 ||
               arg.rfind("--fahrenheit=", 0) == 0) {
      fail("option '" + arg.substr(0, arg.find('=')) + "' takes no value");
    } else {
      fail("unknown option '" + arg + "'");
    }
  }

  ParsedArguments parsed;
  if (help) {
    parsed.action = ParsedArguments::Action::Help;
    return parsed;
  }
  if (version) {
    parsed.action = ParsedArguments::Action::Version;
    return parsed;
  }
  if (firstError) return Usage(*firstError);

  if (positional.empty()) return Usage("missing PORT and COMMAND");
  if (positional.size() == 1) return Usage("missing COMMAND after PORT '" + positional[0] + "'");
  if (positional.size() > 2) return Usage("unexpected argument '" + positional[2] + "'");
  if (positional[0].empty()) return Usage("PORT must not be empty");
  options.port = positional[0];
  if (positional[1] == "scan") {
    options.command = Command::Scan;
  } else if (positional[1] == "read") {
    options.command = Command::Read;
  } else if (positional[1] == "doctor") {
    // The doctor writes sentences for a person, once.
    if (options.json || options.watchMs) return Usage("the doctor takes neither --json nor --watch");
    options.command = Command::Doctor;
  } else {
    return Usage("unknown command '" + positional[1] + "' (expected scan, read or doctor)");
  }
  if (!options.sensors.empty() && options.command != Command::Read) {
    return Usage("--sensor works with the read command only");
  }

  parsed.action = ParsedArguments::Action::Run;
  parsed.options = std::move(options);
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
         "  read   read the temperature of every DS18S20, DS18B20, DS1822 and DS1825\n"
         "         on the bus (or those given by --sensor), one line per sensor, at the\n"
         "         sensor's full resolution\n"
         "  doctor check the port, the adapter, the line and the devices step by step\n"
         "         and say what is wrong and how to fix it\n"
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
         "  -h, --help            show this help and exit\n"
         "  -V, --version         show the versions of owtool and the driver and exit\n"
         "  --                    end of options (for a PORT that starts with '-')\n"
         "\n"
         "A read that noise spoils is tried again by Match ROM (5 attempts); no value\n"
         "that failed its CRC is ever shown. A DS18B20 that reports its power-on 85\n"
         "degrees converts again first. read remembers the sensors it found, per\n"
         "port, in $XDG_CACHE_HOME/owtool/sensors/ (or ~/.cache/owtool/sensors/).\n"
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
         "  6  a sensor's scratchpad failed its CRC, read all zero, or kept its\n"
         "     power-on value (the others are still printed)\n"
         "  7  doctor: echoes come back too late for the driver's 50 ms deadline\n"
         "  8  doctor: the data line is held low (a short, or a device wired wrong)\n"
         "When several things fail, the first failure sets the status. With --watch a\n"
         "failed round is reported and the next one still runs; the status is that\n"
         "of the last round completed before the signal.\n"
         "\n"
         "Examples:\n"
         "  owtool /dev/ttyUSB0 scan\n"
         "  owtool /dev/ttyUSB0 read --sensor kitchen --sensor 28A1B2C3D4E5F6AC\n"
         "  owtool --json --watch 10 /dev/ttyUSB0 read\n"
         "  owtool /dev/ttyUSB0 doctor\n"
         "See owtool(1) for the output formats.\n";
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
