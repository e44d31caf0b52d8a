#include "report.h"

#include <cmath>
#include <ctime>

#include "ds18x20.h"
#include "families.h"
#include "json_text.h"

namespace owtool {
namespace {

const char kDegreeSign[] = "\xC2\xB0";  // UTF-8, whatever the compiler's own charset
constexpr int kNameColumn = 7;          // the longest thermometer name, DS18B20
constexpr int kTemperatureColumn = 8;   // "-55.0625"

std::string FamilyText(std::uint8_t family) {
  const char* name = onewire::FamilyName(family);
  return name != nullptr ? name : "unknown";
}

// Family 0x3B is the DS1825's and the MAX31850's: a reading tells them apart.
const char kThermocouplePart[] = "MAX31850";
std::string PartText(const SensorReading& sensor) {
  return sensor.thermocouple ? kThermocouplePart : FamilyText(sensor.rom[0]);
}

std::string Padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string RightAligned(const std::string& text, std::size_t width) {
  return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

double Fahrenheit(double celsius) {
  // Sixteenths of a degree Celsius are exact in four decimals of Fahrenheit
  // too (1/16 C = 0.1125 F); rounding there drops the binary noise of * 1.8.
  return std::round((celsius * 9.0 / 5.0 + 32.0) * 10000.0) / 10000.0;
}

std::string JsonFamily(std::uint8_t family) {
  const char* name = onewire::FamilyName(family);
  return name != nullptr ? JsonString(name) : "null";
}

const std::string* NameOf(const Presentation& how, const onewire::RomCode& rom) {
  return how.names != nullptr ? how.names->NameOf(rom) : nullptr;
}

std::string JsonName(const Presentation& how, const onewire::RomCode& rom) {
  const std::string* name = NameOf(how, rom);
  return name != nullptr ? JsonString(*name) : "null";
}

// "28A1B2C3D4E5F601 (DS18B20, kitchen)": a sensor in a sentence.
std::string SensorInWords(const Presentation& how, const onewire::RomCode& rom) {
  std::string text = onewire::RomText(rom) + " (" + FamilyText(rom[0]);
  if (const std::string* name = NameOf(how, rom)) text += ", " + *name;
  return text + ")";
}

std::string LocalTimeText(std::time_t time) {
  std::tm local{};
  char buffer[32];
  if (localtime_r(&time, &local) == nullptr || std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local) == 0) {
    return "";
  }
  return buffer;
}

std::string LinePrefix(const RoundReport& report, const Presentation& how) {
  return how.timestamps ? LocalTimeText(report.time) + "  " : "";
}

std::string EventText(const Event& event, const Presentation& how) {
  switch (event.kind) {
    case EventKind::SensorAppeared: return "sensor appeared: " + SensorInWords(how, event.rom);
    case EventKind::SensorGone: return "sensor gone: " + SensorInWords(how, event.rom);
    case EventKind::PortLost: return "port lost: " + event.detail;
    case EventKind::PortBack: return "port back";
  }
  return "";
}

std::string EventJson(const RoundReport& report, const Event& event, const Presentation& how) {
  const bool sensor = event.kind == EventKind::SensorAppeared || event.kind == EventKind::SensorGone;
  const char* kind = event.kind == EventKind::SensorAppeared ? "sensor appeared"
                     : event.kind == EventKind::SensorGone   ? "sensor gone"
                     : event.kind == EventKind::PortLost     ? "port lost"
                                                             : "port back";
  std::string json = "{\"time\":" + JsonString(IsoLocalTime(report.time)) + ",\"port\":" + JsonString(report.port) +
                     ",\"event\":" + JsonString(kind);
  if (sensor) {
    json += ",\"rom\":" + JsonString(onewire::RomText(event.rom)) + ",\"name\":" + JsonName(how, event.rom) +
            ",\"family\":" + JsonFamily(event.rom[0]);
  }
  if (!event.detail.empty()) json += ",\"error\":" + JsonString(event.detail);
  return json + "}\n";
}

// A DS18S20 converts at one resolution only.
bool HasResolution(const onewire::RomCode& rom) {
  return ds18x20::LayoutOfFamily(rom[0]) != ds18x20::Layout::HalfDegree;
}

// "-10..30 °C": a sensor's alarm limits, in the scale shown.
std::string LimitsText(const SensorReading& sensor, const Presentation& how) {
  if (!sensor.alarms) return "none";
  const auto scale = [&how](int celsius) {
    return how.fahrenheit ? ds18x20::FullResolutionText(Fahrenheit(celsius)) : std::to_string(celsius);
  };
  return scale(sensor.alarms->low) + ".." + scale(sensor.alarms->high) + " " + kDegreeSign + (how.fahrenheit ? "F" : "C");
}

// "9 bits, alarms -10..30 °C, saved": what configure left in a sensor.
std::string ConfigurationText(const SensorReading& sensor, const Presentation& how) {
  std::string text;
  if (HasResolution(sensor.rom)) text += std::to_string(sensor.resolutionBits) + " bits, ";
  text += "alarms " + LimitsText(sensor, how) + ", ";
  return text + (sensor.saved ? "saved" : "not saved (lost at power-off; --save keeps it)");
}

std::string ConfigurationJson(const SensorReading& sensor) {
  if (!sensor.configured) return ",\"error\":" + JsonString(sensor.error);
  std::string json;
  if (HasResolution(sensor.rom)) json += ",\"resolution\":" + std::to_string(sensor.resolutionBits);
  if (sensor.alarms) {
    json += ",\"alarm_low\":" + std::to_string(sensor.alarms->low) +
            ",\"alarm_high\":" + std::to_string(sensor.alarms->high);
  }
  return json + ",\"saved\":" + (sensor.saved ? "true" : "false");
}

}  // namespace

std::string IsoLocalTime(std::time_t time) {
  std::tm local{};
  char stamp[32];
  char offset[8];
  if (localtime_r(&time, &local) == nullptr || std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local) == 0 ||
      std::strftime(offset, sizeof offset, "%z", &local) != 5) {
    return "";
  }
  // strftime's "+0100" lacks the colon that ISO 8601's extended form wants.
  return std::string(stamp) + std::string(offset, 3) + ":" + std::string(offset + 3, 2);
}

std::string FormatEvents(const RoundReport& report, const Presentation& how) {
  const std::string prefix = LinePrefix(report, how);
  std::string text;
  for (const Event& event : report.events) text += prefix + EventText(event, how) + "\n";
  return text;
}

std::string FormatText(const RoundReport& report, const Presentation& how) {
  const std::string prefix = LinePrefix(report, how);
  std::string text = FormatEvents(report, how);
  if (report.eventsOnly) return text;
  auto withName = [&how](std::string line, const onewire::RomCode& rom) {
    if (const std::string* name = NameOf(how, rom)) line += "  " + *name;
    return line + "\n";
  };
  if (report.kind == RoundKind::Scan) {
    for (const onewire::RomCode& rom : report.devices) {
      const std::string family = FamilyText(rom[0]);
      text += prefix +
              withName(onewire::RomText(rom) + "  " + (NameOf(how, rom) ? Padded(family, kNameColumn) : family), rom);
    }
    return text;
  }
  const std::string unit = std::string(kDegreeSign) + (how.fahrenheit ? "F" : "C");
  if (report.kind == RoundKind::Configure) {
    for (const SensorReading& sensor : report.sensors) {
      if (!sensor.configured) continue;
      text += prefix + withName(onewire::RomText(sensor.rom) + "  " + Padded(PartText(sensor), kNameColumn) +
                                    "  " + ConfigurationText(sensor, how),
                                sensor.rom);
    }
    return text;
  }
  for (const SensorReading& sensor : report.sensors) {
    if (!sensor.celsius) continue;
    // alarms lists only the sensors beyond a limit, with the limits.
    if (report.kind == RoundKind::Alarms && !sensor.alarm) continue;
    const double degrees = how.fahrenheit ? Fahrenheit(*sensor.celsius) : *sensor.celsius;
    text +=
        prefix + withName(onewire::RomText(sensor.rom) + "  " + Padded(PartText(sensor), kNameColumn) + "  " +
                              RightAligned(ds18x20::FullResolutionText(degrees), kTemperatureColumn) + " " + unit +
                              (report.kind == RoundKind::Alarms ? "  alarm: limits " + LimitsText(sensor, how) : ""),
                          sensor.rom);
  }
  return text;
}

std::string FormatJson(const RoundReport& report, const Presentation& how) {
  std::string out;
  for (const Event& event : report.events) out += EventJson(report, event, how);
  if (report.eventsOnly) return out;
  std::string json = "{\"time\":" + JsonString(IsoLocalTime(report.time)) + ",\"port\":" + JsonString(report.port);
  if (report.kind == RoundKind::Scan) {
    json += ",\"devices\":[";
    for (std::size_t i = 0; i < report.devices.size(); ++i) {
      const onewire::RomCode& rom = report.devices[i];
      if (i != 0) json += ",";
      json += "{\"rom\":" + JsonString(onewire::RomText(rom)) + ",\"name\":" + JsonName(how, rom) +
              ",\"family\":" + JsonFamily(rom[0]) + "}";
    }
  } else {
    json += ",\"sensors\":[";
    for (std::size_t i = 0; i < report.sensors.size(); ++i) {
      const SensorReading& sensor = report.sensors[i];
      if (i != 0) json += ",";
      json += "{\"rom\":" + JsonString(onewire::RomText(sensor.rom)) + ",\"name\":" + JsonName(how, sensor.rom) +
              ",\"family\":" + (sensor.thermocouple ? JsonString(kThermocouplePart) : JsonFamily(sensor.rom[0]));
      if (report.kind != RoundKind::Configure) {
        json += ",\"celsius\":" + (sensor.celsius ? JsonNumber(*sensor.celsius) : "null");
      }
      if (how.fahrenheit && report.kind != RoundKind::Configure) {
        json += ",\"fahrenheit\":" + (sensor.celsius ? JsonNumber(Fahrenheit(*sensor.celsius)) : "null");
      }
      if (report.kind == RoundKind::Configure) {
        json += ConfigurationJson(sensor);
      } else if (sensor.celsius) {
        json += ",\"resolution\":" + std::to_string(sensor.resolutionBits);
        if (sensor.alarms) {
          json += ",\"alarm_low\":" + std::to_string(sensor.alarms->low) +
                  ",\"alarm_high\":" + std::to_string(sensor.alarms->high);
        }
        json += std::string(",\"parasite\":") + (sensor.parasite ? "true" : "false");
        if (report.kind == RoundKind::Alarms) json += std::string(",\"alarm\":") + (sensor.alarm ? "true" : "false");
      } else {
        json += ",\"error\":" + JsonString(sensor.error);
      }
      json += "}";
    }
  }
  json += "]";
  if (!report.error.empty()) json += ",\"error\":" + JsonString(report.error);
  return out + json + "}\n";
}

std::string Diagnostics(const RoundReport& report, const Presentation& how) {
  std::string text;
  for (const std::string& warning : report.warnings) text += "owtool: warning: " + warning + "\n";
  for (const SensorReading& sensor : report.sensors) {
    if (sensor.celsius || sensor.configured) continue;
    text += "owtool: " + SensorInWords(how, sensor.rom) + ": " + sensor.error + "\n";
  }
  if (!report.error.empty()) text += "owtool: " + report.error + "\n";
  return text;
}

}  // namespace owtool
