#include "rounds.h"

#include <algorithm>
#include <optional>

#include "bus_ops.h"
#include "ds18x20.h"
#include "sensor_reads.h"
#include "thermometer_bus.h"

namespace owtool {
namespace {

RoundReport StartRound(RoundKind kind, onewire::Pacer& pacer, const std::string& port) {
  RoundReport report;
  report.kind = kind;
  report.port = port;
  report.time = pacer.WallTime();
  return report;
}

std::uint32_t ConversionLimitMs(const std::vector<onewire::RomCode>& sensors,
                                const std::map<onewire::RomCode, int>& resolutions) {
  std::uint32_t longest = 0;
  for (const onewire::RomCode& rom : sensors) {
    const auto known = resolutions.find(rom);
    const int bits = known != resolutions.end() ? known->second : 12;
    longest = std::max(longest, ds18x20::ConversionTimeMs(*ds18x20::LayoutOfFamily(rom[0]), bits));
  }
  return longest + thermometer::kConversionMarginMs;
}

// One conversion for every sensor at once. False when the round cannot go on.
bool ConvertAll(onewire::Bus& bus, onewire::Pacer& pacer, RoundReport& report, std::uint32_t limitMs) {
  if (std::optional<onewire::BusFault> fault = thermometer::StartConversion(bus, std::nullopt)) {
    NoteBusFault(report, *fault);
    return false;
  }
  onewire::BusFault fault;
  switch (thermometer::WaitForConversion(bus, pacer, limitMs, &fault)) {
    case thermometer::ConversionEnd::Done: return true;
    case thermometer::ConversionEnd::TimedOut:
      // The scratchpads still hold the previous conversion; they are read,
      // but nobody should take them for fresh.
      report.warnings.push_back("the conversion did not end within " + std::to_string(limitMs) +
                                " ms; the readings may be old");
      return true;
    case thermometer::ConversionEnd::Interrupted: report.interrupted = true; return false;
    case thermometer::ConversionEnd::PortFailed: NoteBusFault(report, fault); return false;
  }
  return false;
}

}  // namespace

std::vector<onewire::RomCode> Thermometers(const std::vector<onewire::RomCode>& devices) {
  std::vector<onewire::RomCode> sensors;
  for (const onewire::RomCode& rom : devices) {
    if (ds18x20::LayoutOfFamily(rom[0])) sensors.push_back(rom);
  }
  return sensors;
}

bool Contains(const std::vector<onewire::RomCode>& list, const onewire::RomCode& rom) {
  return std::find(list.begin(), list.end(), rom) != list.end();
}

RoundReport ScanRound(onewire::Bus& bus, onewire::Pacer& pacer, const std::string& port) {
  RoundReport report = StartRound(RoundKind::Scan, pacer, port);
  const onewire::SearchOutcome outcome = onewire::SearchDevices(bus, pacer);
  report.devices = outcome.devices;
  report.warnings = outcome.warnings;
  report.interrupted = outcome.interrupted;
  if (outcome.fault) NoteBusFault(report, *outcome.fault);
  return report;
}

RoundReport ReadRound(onewire::Bus& bus, onewire::Pacer& pacer, const std::string& port,
                      const std::vector<onewire::RomCode>& sensors, std::map<onewire::RomCode, int>* resolutions,
                      const std::vector<onewire::RomCode>& tentative) {
  RoundReport report = StartRound(RoundKind::Read, pacer, port);
  if (!ConvertAll(bus, pacer, report, ConversionLimitMs(sensors, *resolutions))) return report;
  for (const onewire::RomCode& rom : sensors) {
    if (pacer.StopRequested()) {
      report.interrupted = true;
      return report;
    }
    const ThermometerRead read = ReadThermometer(bus, pacer, rom);
    if (read.interrupted) {
      report.interrupted = true;
      return report;
    }
    if (!read.celsius && read.status == ExitNoDevice && !read.portFailed && Contains(tentative, rom)) {
      report.absent.push_back(rom);
      continue;
    }
    SensorReading reading;
    reading.rom = rom;
    reading.celsius = read.celsius;
    reading.error = read.error;
    reading.fault = read.fault;
    reading.resolutionBits = read.resolutionBits;
    if (read.celsius) (*resolutions)[rom] = read.resolutionBits;
    report.sensors.push_back(reading);
    if (!read.celsius) NoteFailure(report, read.status);
    if (read.portFailed) {
      // The port is gone: the sensors after this one could not answer either.
      report.portFailed = true;
      if (report.error.empty()) report.error = read.error;
      return report;
    }
  }
  return report;
}

}  // namespace owtool
