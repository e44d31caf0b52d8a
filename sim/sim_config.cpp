#include "sim_config.h"

#include "control_verbs.h"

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
    const std::uint8_t family = *kind == DeviceKind::DS18B20 ? kFamilyDS18B20 : kFamilyDS18S20;
    if ((*parsed)[0] != family) return std::string("a ") + KindName(*kind) + " code starts with its family byte";
  }
  *rom = *parsed;
  return {};
}

std::string ParseTemperature(const std::string& text, double* celsius) {
  const auto value = ParseNumber(text);
  if (!value) return "not a temperature: '" + text + "'";
  if (*value < -55.0 || *value > 125.0) return "temperature out of the sensor's range -55..125: " + text;
  *celsius = *value;
  return {};
}

std::string ParseBrownOutOrder(const std::string& target, const std::string& count, std::optional<RomCode>* rom,
                               unsigned* conversions) {
  const auto n = ParseMilliseconds(count, kMaxBrownOuts);  // the same whole-number rule
  if (!n) return "a brown-out takes a count of conversions, 0..1000000: '" + count + "'";
  std::optional<RomCode> which;
  if (ToLower(target) != "all") {
    RomCode code{};
    if (auto error = ParseRom(target, std::nullopt, &code); !error.empty()) return error;
    which = code;
  }
  *rom = which;
  *conversions = *n;
  return {};
}

std::optional<double> ParseNumber(const std::string& text) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(begin, &end);
  if (errno != 0 || end != begin + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<unsigned> ParseMilliseconds(const std::string& text, unsigned max) {
  const auto value = ParseNumber(text);
  if (!value || *value < 0 || *value > max || std::floor(*value) != *value) return std::nullopt;
  return static_cast<unsigned>(*value);
}

std::string ParseBrownOut(const std::string& text, std::optional<RomCode>* rom, unsigned* conversions) {
  const auto parts = Split(text, ':');
  if (parts.size() != 2) return "a brown-out is ROM:N or all:N, e.g. all:3: '" + text + "'";
  return ParseBrownOutOrder(parts[0], parts[1], rom, conversions);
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

const char* KindName(DeviceKind kind) { return kind == DeviceKind::DS18B20 ? "DS18B20" : "DS18S20"; }

RomCode DefaultRomCode(DeviceKind kind, unsigned index) {
  const std::uint8_t family = kind == DeviceKind::DS18B20 ? kFamilyDS18B20 : kFamilyDS18S20;
  return MakeRomCode(family, 0x0008'0A5E'0000ull + 0x1111ull * (index + 1));
}

std::string ParseDeviceSpec(const std::string& text, DeviceSpec* device) {
  const auto parts = Split(text, ':');
  if (parts.size() < 2 || parts.size() > 3) return "a device is KIND:TEMP[:ROM], e.g. DS18B20:23.5: '" + text + "'";
  DeviceSpec result;
  const std::string kind = ToLower(parts[0]);
  if (kind == "ds18b20") {
    result.kind = DeviceKind::DS18B20;
  } else if (kind == "ds18s20") {
    result.kind = DeviceKind::DS18S20;
  } else {
    return "unknown device kind '" + parts[0] + "' (DS18B20 or DS18S20)";
  }
  if (auto error = ParseTemperature(parts[1], &result.celsius); !error.empty()) return error;
  if (parts.size() == 3) {
    RomCode rom{};
    if (auto error = ParseRom(parts[2], result.kind, &rom); !error.empty()) return error;
    result.rom = rom;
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
  if (verb == nullptr || !verb->arguments.Allows(arguments.size())) return "unknown command '" + line + "' (try help)";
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
