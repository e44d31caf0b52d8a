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

// The sensors to convert, each with the longest conversion at its
// resolution as it last reported it (12 bits when unknown), and its power.
std::vector<thermometer::ConversionTarget> ConversionTargets(const std::vector<onewire::RomCode>& sensors,
                                                             const SensorFacts& facts) {
  std::vector<thermometer::ConversionTarget> targets;
  for (const onewire::RomCode& rom : sensors) {
    const auto known = facts.resolutions.find(rom);
    const int bits = known != facts.resolutions.end() ? known->second : 12;
    const bool parasite = facts.forceParasite || facts.parasites.count(rom) != 0;
    targets.push_back({rom, ds18x20::ConversionTimeMs(*ds18x20::LayoutOfFamily(rom[0]), bits), parasite});
  }
  return targets;
}

// A conversion for every sensor. False when the round cannot go on.
bool ConvertAll(onewire::Bus& bus, onewire::Pacer& pacer, RoundReport& report,
                const std::vector<thermometer::ConversionTarget>& targets) {
  const thermometer::ConversionRound round = thermometer::ConvertAll(bus, pacer, targets);
  if (round.interrupted) {
    report.interrupted = true;
    return false;
  }
  if (round.fault) {
    NoteBusFault(report, *round.fault);
    return false;
  }
  if (round.timedOutMs != 0) {
    // The scratchpads still hold the previous conversion; they are read,
    // but nobody should take them for fresh.
    report.warnings.push_back("the conversion did not end within " + std::to_string(round.timedOutMs) +
                              " ms; the readings may be old");
  }
  return true;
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

void LearnPower(onewire::Bus& bus, const std::vector<onewire::RomCode>& sensors, SensorFacts* facts,
                RoundReport& report) {
  if (facts->forceParasite) {
    facts->powerKnown = true;
    return;
  }
  std::set<onewire::RomCode> parasites;
  if (const std::optional<onewire::BusFault> fault = thermometer::FindParasites(bus, sensors, &parasites)) {
    if (fault->portFailed) {
      NoteBusFault(report, *fault);
    } else {
      report.warnings.push_back("could not ask the sensors how they are powered (" + fault->message +
                                "); asking again next round");
    }
    return;
  }
  facts->parasites = std::move(parasites);
  facts->powerKnown = true;
}

RoundReport ReadRound(onewire::Bus& bus, onewire::Pacer& pacer, const std::string& port,
                      const std::vector<onewire::RomCode>& sensors, SensorFacts* facts,
                      const std::vector<onewire::RomCode>& tentative) {
  RoundReport report = StartRound(RoundKind::Read, pacer, port);
  if (!facts->powerKnown) {
    LearnPower(bus, sensors, facts, report);
    if (report.portFailed) return report;
  }
  const std::vector<thermometer::ConversionTarget> targets = ConversionTargets(sensors, *facts);
  if (!ConvertAll(bus, pacer, report, targets)) return report;
  for (const thermometer::ConversionTarget& target : targets) {
    const onewire::RomCode& rom = target.rom;
    if (pacer.StopRequested()) {
      report.interrupted = true;
      return report;
    }
    const ThermometerRead read = ReadThermometer(bus, pacer, target);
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
    reading.alarms = read.alarms;
    reading.parasite = target.parasite;
    reading.thermocouple = read.thermocouple;
    if (read.celsius) facts->resolutions[rom] = read.resolutionBits;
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
