#include "sim_config.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace owsim {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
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

// The two halves of a brown-out order, from the control line or the option.
std::string ParseBrownOutParts(const std::string& target, const std::string& count, std::optional<RomCode>* rom,
                               unsigned* conversions) {
  const auto n = ParseMilliseconds(count, kMaxBrownOuts);  // the same whole-number rule
  if (!n) return "a brown-out takes a count of conversions, 0..1000000: '" + count + "'";
  std::optional<RomCode> which;
  if (Lower(target) != "all") {
    RomCode code{};
    if (auto error = ParseRom(target, std::nullopt, &code); !error.empty()) return error;
    which = code;
  }
  *rom = which;
  *conversions = *n;
  return {};
}

}  // namespace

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
  return ParseBrownOutParts(parts[0], parts[1], rom, conversions);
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
  const std::string kind = Lower(parts[0]);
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
  ControlCommand result;
  if (words.empty() || words[0][0] == '#') {
    *command = result;
    return {};
  }
  const std::string verb = Lower(words[0]);
  const std::size_t args = words.size() - 1;
  auto onOff = [&](ControlCommand::Kind kind) -> std::string {
    const std::string value = args == 1 ? Lower(words[1]) : "";
    if (value != "on" && value != "off") return verb + " takes on or off";
    result.kind = kind;
    result.on = value == "on";
    return {};
  };
  std::string error;
  if (verb == "set" && (args == 1 || args == 2)) {
    result.kind = ControlCommand::Set;
    if (args == 2) {
      RomCode rom{};
      error = ParseRom(words[1], std::nullopt, &rom);
      result.rom = rom;
    }
    if (error.empty()) error = ParseTemperature(words.back(), &result.celsius);
  } else if (verb == "attach" && args == 1) {
    result.kind = ControlCommand::Attach;
    error = ParseDeviceSpec(words[1], &result.device);
  } else if (verb == "detach" && args == 1) {
    if (Lower(words[1]) == "all") {
      result.kind = ControlCommand::DetachAll;
    } else {
      result.kind = ControlCommand::Detach;
      RomCode rom{};
      error = ParseRom(words[1], std::nullopt, &rom);
      result.rom = rom;
    }
  } else if (verb == "short") {
    error = onOff(ControlCommand::Short);
  } else if (verb == "adapter") {
    error = onOff(ControlCommand::Adapter);
  } else if (verb == "latency" && args == 1) {
    if (const auto ms = ParseMilliseconds(words[1], kMaxLatencyMs)) {
      result.kind = ControlCommand::Latency;
      result.latencyMs = *ms;
    } else {
      error = "latency takes whole milliseconds, 0..10000";
    }
  } else if (verb == "stall") {
    const auto ms = args == 2 ? ParseMilliseconds(words[1], kMaxLatencyMs) : std::nullopt;
    const auto duration = args == 2 ? ParseMilliseconds(words[2], kMaxDurationMs) : std::nullopt;
    if (ms && duration) {
      result.kind = ControlCommand::Stall;
      result.latencyMs = *ms;
      result.stallDurationMs = *duration;
    } else {
      error = "stall takes MS (0..10000) and DURATION_MS (0..86400000), whole milliseconds";
    }
  } else if (verb == "usb-frame") {
    const std::string value = args == 1 ? Lower(words[1]) : "";
    const auto ms = value == "off" ? std::optional<unsigned>(0) : ParseMilliseconds(value, kMaxLatencyMs);
    if (ms) {
      result.kind = ControlCommand::UsbFrame;
      result.usbFrameMs = *ms;
    } else {
      error = "usb-frame takes whole milliseconds (0..10000; 0 is off) or off";
    }
  } else if (verb == "brownout") {
    if (args == 2) {
      result.kind = ControlCommand::BrownOut;
      error = ParseBrownOutParts(words[1], words[2], &result.rom, &result.brownOuts);
    } else {
      error = "brownout takes ROM or all, and a count of conversions";
    }
  } else if (verb == "list" && args == 0) {
    result.kind = ControlCommand::List;
  } else if (verb == "help" && args == 0) {
    result.kind = ControlCommand::Help;
  } else if (verb == "quit" && args == 0) {
    result.kind = ControlCommand::Quit;
  } else {
    error = "unknown command '" + line + "' (try help)";
  }
  if (!error.empty()) return error;
  *command = result;
  return {};
}

}  // namespace owsim
