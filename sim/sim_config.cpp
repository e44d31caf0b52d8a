#include "sim_config.h"

#include "control_verbs.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace owsim {
namespace {

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

}  // namespace

std::string ToLower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string ParseRom(const std::string& text, std::optional<DeviceKind> kind, RomCode* rom) {
  const auto parsed = RomFromString(text);
  if (!parsed) return "a ROM code is 16 hex digits, family byte first: '" + text + "'";
  const std::uint8_t crc = Crc8(parsed->data(), 7);
  if (crc != (*parsed)[7]) {
    char expected[3];
    std::snprintf(expected, sizeof expected, "%02X", crc);
    return "ROM code " + text + " has a wrong CRC byte (should end in " + expected + ")";
  }
  if (kind) {
    const Part& part = PartOf(*kind);
    if ((*parsed)[0] != part.family) return std::string("a ") + part.name + " code starts with its family byte";
    if (!RomFitsPart(*parsed, *kind)) {
      std::string patterns;
      for (const char* pattern : part.romPatterns) {
        if (pattern != nullptr) patterns += std::string(patterns.empty() ? "" : " or ") + pattern;
      }
      return std::string("a ") + part.name + " code follows " + patterns + " ('?' any digit): '" + text + "'";
    }
  }
  *rom = *parsed;
  return {};
}

namespace {

// A temperature within low..high. Empty on success; otherwise what is wrong,
// for the user, and *celsius is left as it was.
std::string ParseTemperatureWithin(const std::string& text, double low, double high, double* celsius) {
  const auto value = ParseNumber(text);
  if (!value) return "not a temperature: '" + text + "'";
  if (*value < low || *value > high) {
    char range[48];
    std::snprintf(range, sizeof range, "%g..%g", low, high);
    return std::string("temperature out of the sensor's range ") + range + ": " + text;
  }
  *celsius = *value;
  return {};
}

// The MAX31850's own temperature, as its data sheet's operating range has it.
constexpr double kColdJunctionMin = -40.0;
constexpr double kColdJunctionMax = 125.0;

// One OPTION of a device specification into *options. Empty on success;
// otherwise what is wrong, for the user.
std::string ParseDeviceOption(const std::string& text, DeviceKind kind, DeviceOptions* options) {
  const std::string word = ToLower(text);
  const std::size_t equals = word.find('=');
  const std::string name = word.substr(0, equals);
  const std::string value = equals == std::string::npos ? "" : text.substr(equals + 1);
  const bool thermocouple = PartOf(kind).layout == Layout::Thermocouple;
  if (word == "parasite") {
    options->parasite = true;
    return {};
  }
  if (name == "address" && equals != std::string::npos) {
    const Configuration pins = PartOf(kind).configuration;
    if (pins != Configuration::AddressPins && pins != Configuration::AddressOnly) {
      return std::string("a ") + KindName(kind) + " has no address pins";
    }
    const auto n = ParseMilliseconds(value, 15);  // the same whole-number rule
    if (!n) return "address takes 0..15, the pins AD3..AD0: '" + value + "'";
    options->address = *n;
    return {};
  }
  if (name == "cold" && equals != std::string::npos) {
    if (!thermocouple) return std::string("a ") + KindName(kind) + " has no cold junction";
    return ParseTemperatureWithin(value, kColdJunctionMin, kColdJunctionMax, &options->coldJunction);
  }
  if (name == "fault" && equals != std::string::npos) {
    if (!thermocouple) return std::string("a ") + KindName(kind) + " has no thermocouple";
    const std::string which = ToLower(value);
    if (which == "open") options->fault = ThermocoupleFault::Open;
    else if (which == "gnd") options->fault = ThermocoupleFault::ShortToGround;
    else if (which == "vdd") options->fault = ThermocoupleFault::ShortToVdd;
    else if (which == "none") options->fault = ThermocoupleFault::None;
    else return "fault takes open, gnd, vdd or none: '" + value + "'";
    return {};
  }
  return "unknown device option '" + text + "' (parasite, address=N, cold=TEMP, fault=open|gnd|vdd)";
}

// A field of hex digits only is meant as a ROM code, whatever its length.
bool LooksLikeRom(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

std::string ParseTemperature(const std::string& text, double* celsius) {
  return ParseTemperatureWithin(text, -55.0, 125.0, celsius);
}

std::string ParseTemperature(const std::string& text, DeviceKind kind, double* celsius) {
  const Part& part = PartOf(kind);
  return ParseTemperatureWithin(text, part.minCelsius, part.maxCelsius, celsius);
}

std::optional<double> ParseAnyTemperature(const std::string& text) {
  double low = 0;
  double high = 0;
  for (std::size_t i = 0; i < kDeviceKinds; ++i) {
    const Part& part = PartOf(static_cast<DeviceKind>(i));
    low = std::min(low, part.minCelsius);
    high = std::max(high, part.maxCelsius);
  }
  double celsius = 0;
  if (!ParseTemperatureWithin(text, low, high, &celsius).empty()) return std::nullopt;
  return celsius;
}

std::string ParseBrownOutOrder(const std::string& target, const std::string& count, std::optional<RomCode>* rom,
                               unsigned* conversions, const std::string& ending, BrownOutEnding* how) {
  const auto n = ParseMilliseconds(count, kMaxBrownOuts);  // the same whole-number rule
  if (!n) return "a brown-out takes a count of conversions, 0..1000000: '" + count + "'";
  BrownOutEnding end = BrownOutEnding::PowerUp;
  if (ToLower(ending) == "07ff") {
    end = BrownOutEnding::Unfinished07FF;
  } else if (!ending.empty() && ToLower(ending) != "power-up") {
    return "a brown-out ends in power-up (the default) or 07FF: '" + ending + "'";
  }
  std::optional<RomCode> which;
  if (ToLower(target) != "all") {
    RomCode code{};
    if (auto error = ParseRom(target, std::nullopt, &code); !error.empty()) return error;
    which = code;
  }
  *rom = which;
  *conversions = *n;
  if (how != nullptr) *how = end;
  return {};
}

std::optional<double> ParseNumber(const std::string& text) {
  // Plain decimal only: strtod alone would also take hex ("0x1F" as 31),
  // exponents ("1e3"), "inf" and "nan", none of which a person means here.
  const auto digits = [&text](std::size_t at) {
    std::size_t end = at;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) != 0) ++end;
    return end;
  };
  const std::size_t whole = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  std::size_t end = digits(whole);
  if (end == whole) return std::nullopt;
  if (end < text.size() && text[end] == '.') {
    const std::size_t fraction = end + 1;
    end = digits(fraction);
    if (end == fraction) return std::nullopt;
  }
  if (end != text.size()) return std::nullopt;
  errno = 0;
  const double value = std::strtod(text.c_str(), nullptr);
  if (errno != 0 || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<unsigned> ParseMilliseconds(const std::string& text, unsigned max) {
  const auto value = ParseNumber(text);
  if (!value || *value < 0 || *value > max || std::floor(*value) != *value) return std::nullopt;
  return static_cast<unsigned>(*value);
}

std::string ParseBrownOut(const std::string& text, std::optional<RomCode>* rom, unsigned* conversions,
                          BrownOutEnding* ending) {
  const auto parts = Split(text, ':');
  if (parts.size() != 2 && parts.size() != 3) {
    return "a brown-out is ROM:N or all:N, then :07FF for an unfinished conversion, e.g. all:3: '" + text + "'";
  }
  return ParseBrownOutOrder(parts[0], parts[1], rom, conversions, parts.size() == 3 ? parts[2] : "", ending);
}

std::string ParseSpikes(const std::string& text, SpikeSchedule* spikes) {
  const auto parts = Split(text, ':');
  if (parts.size() != 3) return "spikes are MS:DURATION_MS:PERIOD_MS, e.g. 200:500:10000: '" + text + "'";
  const auto ms = ParseMilliseconds(parts[0], kMaxLatencyMs);
  if (!ms) return "a spike's latency is whole milliseconds, 0..10000: '" + parts[0] + "'";
  const auto duration = ParseMilliseconds(parts[1], kMaxDurationMs);
  const auto period = ParseMilliseconds(parts[2], kMaxDurationMs);
  if (!duration || !period || *duration == 0 || *duration > *period) {
    return "a spike lasts whole milliseconds, at least 1 and at most its period of up to 86400000: '" + text + "'";
  }
  *spikes = {*ms, *duration, *period};
  return {};
}

std::string ParseDeviceSpec(const std::string& text, DeviceSpec* device) {
  const auto parts = Split(text, ':');
  if (parts.size() < 2 || parts.size() > 4) {
    return "a device is KIND:TEMP[:ROM][:OPTION,...], e.g. DS18B20:23.5: '" + text + "'";
  }
  DeviceSpec result;
  const auto kind = KindFromName(parts[0]);
  if (!kind) {
    std::string names;
    for (std::size_t i = 0; i < kDeviceKinds; ++i) {
      names += std::string(i == 0 ? "" : i + 1 == kDeviceKinds ? " or " : ", ") + KindName(static_cast<DeviceKind>(i));
    }
    return "unknown device kind '" + parts[0] + "' (" + names + ")";
  }
  result.kind = *kind;
  if (auto error = ParseTemperature(parts[1], result.kind, &result.celsius); !error.empty()) return error;
  std::size_t next = 2;
  if (next < parts.size() && (parts.size() == 4 || LooksLikeRom(parts[next]))) {
    RomCode rom{};
    if (auto error = ParseRom(parts[next], result.kind, &rom); !error.empty()) return error;
    result.rom = rom;
    ++next;
  }
  if (next < parts.size()) {
    const auto options = Split(parts[next], ',');
    if (options.empty()) return "a device's options follow its last ':' (parasite, address=N, ...): '" + text + "'";
    for (const std::string& option : options) {
      if (auto error = ParseDeviceOption(option, result.kind, &result.options); !error.empty()) return error;
    }
  }
  *device = result;
  return {};
}

std::string ParseControlLine(const std::string& line, ControlCommand* command) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  if (words.empty() || words[0][0] == '#') {
    *command = ControlCommand();
    return {};
  }
  const ControlVerb* verb = FindControlVerb(ToLower(words[0]));
  const std::vector<std::string> arguments(words.begin() + 1, words.end());
  if (verb == nullptr) return "unknown command '" + line + "' (try help)";
  if (!verb->arguments.Allows(arguments.size())) return ControlVerbWords(*verb);
  ControlCommand result;
  result.kind = verb->kind;
  result.verb = verb;
  if (verb->read != nullptr) {
    if (std::string error = verb->read(arguments, &result); !error.empty()) return error;
  }
  *command = result;
  return {};
}

}  // namespace owsim
