#include "report.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "families.h"
#include "wirelink.h"

namespace owtool {
namespace {

const char kDegreesCelsius[] = "\xC2\xB0" "C";  // UTF-8, whatever the compiler's own charset
constexpr int kNameColumn = 7;                  // the longest thermometer name, DS18B20

std::string FamilyText(std::uint8_t family) {
  const char* name = FamilyName(family);
  return name != nullptr ? name : "unknown";
}

std::string Padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// Half away from zero, on the exact value: a DS18B20 counts sixteenths, so
// ties such as 23.125 come up all the time, and people expect 23.13 there.
// A reading that rounds to zero shows no sign; "-0.00" reads like a fault.
std::string Decimal(double value, int decimals) {
  long long scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  const long long units = std::llround(value * static_cast<double>(scale));
  const auto magnitude = static_cast<unsigned long long>(units < 0 ? -units : units);
  const auto unitsPerWhole = static_cast<unsigned long long>(scale);
  std::string text = units < 0 ? "-" : "";
  text += std::to_string(magnitude / unitsPerWhole);
  if (decimals > 0) {
    std::string fraction = std::to_string(magnitude % unitsPerWhole);
    text += "." + std::string(static_cast<std::size_t>(decimals) - fraction.size(), '0') + fraction;
  }
  return text;
}

// A JSON number with no more digits than the readings have: four decimals
// hold every sixteenth exactly.
std::string JsonNumber(double value) {
  std::string text = Decimal(value, 4);
  text.erase(text.find_last_not_of('0') + 1);
  if (text.back() == '.') text.pop_back();
  return text;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04X", byte);
          out += escape;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string JsonFamily(std::uint8_t family) {
  const char* name = FamilyName(family);
  return name != nullptr ? JsonString(name) : "null";
}

std::string IsoTimeUtc(std::time_t time) {
  char buffer[32];
  const std::tm* utc = std::gmtime(&time);
  if (utc == nullptr || std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", utc) == 0) return "";
  return buffer;
}

}  // namespace

void NoteFailure(RoundReport& report, ExitCode status) {
  if (report.status == ExitOk) report.status = status;
}

std::string FormatText(const RoundReport& report) {
  std::string text;
  if (report.command == Command::Scan) {
    for (const RomCode& rom : report.devices) text += RomText(rom) + "  " + FamilyText(rom[0]) + "\n";
    return text;
  }
  for (const SensorReading& sensor : report.sensors) {
    if (!sensor.celsius) continue;
    text += RomText(sensor.rom) + "  " + Padded(FamilyText(sensor.rom[0]), kNameColumn) + "  " +
            Decimal(*sensor.celsius, 2) + " " + kDegreesCelsius + "\n";
  }
  return text;
}

std::string FormatJson(const RoundReport& report) {
  std::string json = "{\"time\":" + JsonString(IsoTimeUtc(report.time)) + ",\"port\":" + JsonString(report.port);
  if (report.command == Command::Scan) {
    json += ",\"devices\":[";
    for (std::size_t i = 0; i < report.devices.size(); ++i) {
      const RomCode& rom = report.devices[i];
      if (i != 0) json += ",";
      json += "{\"rom\":" + JsonString(RomText(rom)) + ",\"family\":" + JsonFamily(rom[0]) + "}";
    }
  } else {
    json += ",\"sensors\":[";
    for (std::size_t i = 0; i < report.sensors.size(); ++i) {
      const SensorReading& sensor = report.sensors[i];
      if (i != 0) json += ",";
      json += "{\"rom\":" + JsonString(RomText(sensor.rom)) + ",\"family\":" + JsonFamily(sensor.rom[0]) +
              ",\"celsius\":" + (sensor.celsius ? JsonNumber(*sensor.celsius) : "null");
      if (!sensor.celsius) json += ",\"error\":" + JsonString(sensor.error);
      json += "}";
    }
  }
  json += "]";
  if (!report.error.empty()) json += ",\"error\":" + JsonString(report.error);
  return json + "}\n";
}

std::string Diagnostics(const RoundReport& report) {
  std::string text;
  for (const std::string& warning : report.warnings) text += "owtool: warning: " + warning + "\n";
  for (const SensorReading& sensor : report.sensors) {
    if (sensor.celsius) continue;
    text += "owtool: " + RomText(sensor.rom) + " (" + FamilyText(sensor.rom[0]) + "): " + sensor.error + "\n";
  }
  if (!report.error.empty()) text += "owtool: " + report.error + "\n";
  return text;
}

std::string OpenFailureMessage(const std::string& port, std::int32_t driverError, int systemError) {
  std::string cause;
  if (driverError == ErrPortIo) {
    // The driver folds every reason into one code; errno, when the system left
    // one, tells which it was.
    if (systemError == ENOENT || systemError == ENODEV || systemError == ENXIO) {
      cause = "the port does not exist";
    } else if (systemError == EWOULDBLOCK || systemError == EAGAIN || systemError == EBUSY) {
      cause = "the port is held by another program";
    } else if (systemError == EACCES || systemError == EPERM) {
      cause = "no permission to use the port (is the user in its group, often dialout?)";
    } else if (systemError == ENOTTY) {
      cause = "it is no serial port";
    } else {
      cause = "the port does not exist, is held by another program, or is no serial port";
    }
  } else if (driverError == ErrPortState) {
    cause = "the driver refused it: a port is already open, or the name is empty";
  } else {
    cause = "driver error " + std::to_string(driverError);
  }
  std::string message = "cannot open " + port + ": " + cause;
  if (systemError != 0) message += std::string(" (") + std::strerror(systemError) + ")";
  return message;
}

}  // namespace owtool
