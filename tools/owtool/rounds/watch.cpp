#include "watch.h"

#include <algorithm>
#include <utility>

#include "bus_ops.h"
#include "ds18x20.h"
#include "rounds.h"

namespace owtool {
namespace {

// Searches the bus and brings the watch's list up to date. Sensors that
// come or go are events, except on the first search, which only makes the
// list. A search that failed part-way adds what it found and removes nothing.
void Search(onewire::Bus& bus, onewire::Pacer& pacer, Watch& watch, RoundReport& report, bool reportChanges) {
  const onewire::SearchOutcome outcome = onewire::SearchDevices(bus, pacer);
  const std::uint64_t searchedAt = pacer.NowMs();
  report.warnings.insert(report.warnings.end(), outcome.warnings.begin(), outcome.warnings.end());
  if (outcome.interrupted) {
    // The run ends with this round: nothing is left to schedule.
    report.interrupted = true;
    return;
  }
  const std::vector<onewire::RomCode> found = Thermometers(outcome.devices);
  const bool complete = !outcome.fault;
  if (outcome.fault) NoteBusFault(report, *outcome.fault);
  std::vector<onewire::RomCode> kept;
  for (const onewire::RomCode& rom : watch.sensors) {
    if (!complete || Contains(found, rom)) {
      kept.push_back(rom);
    } else if (reportChanges) {
      report.events.push_back({EventKind::SensorGone, rom, ""});
    }
  }
  for (const onewire::RomCode& rom : found) {
    if (Contains(kept, rom)) continue;
    kept.push_back(rom);
    if (reportChanges && watch.searched) report.events.push_back({EventKind::SensorAppeared, rom, ""});
  }
  // The search may have passed a remembered sensor by: it is read anyway,
  // and only a sensor that does not answer is taken for gone.
  if (!watch.searched) {
    for (const onewire::RomCode& rom : watch.remembered) {
      if (Contains(kept, rom) || !ds18x20::LayoutOfFamily(rom[0])) continue;
      kept.push_back(rom);
      watch.tentative.push_back(rom);
    }
    watch.remembered.clear();
  }
  watch.sensors = std::move(kept);
  watch.searched = watch.searched || !outcome.devices.empty();
  // Whatever the search found is asked how it is powered before it converts.
  watch.facts.powerKnown = false;
  // A search that read nothing, or a bus with no sensor yet, is searched again next round.
  watch.schedule.Searched(searchedAt, (!complete && outcome.devices.empty()) || watch.sensors.empty());
}

// The readings of the round, with what the search before them found: its
// events and warnings first, and its failure, which is the first to tell.
void JoinSearch(RoundReport& readings, RoundReport& search) {
  readings.time = search.time;
  readings.events = std::move(search.events);
  readings.warnings.insert(readings.warnings.begin(), search.warnings.begin(), search.warnings.end());
  if (search.status != ExitOk) {
    readings.status = search.status;
    readings.error = search.error;
  }
}

// Starts a round of this kind: a search first when asked for (never for
// sensors given by --sensor), then the sensors the watch knows. False when
// the round ends here: interrupted, the port failed, or no sensor to read.
bool FindSensors(onewire::Bus& bus, onewire::Pacer& pacer, const std::string& port, Watch& watch, RoundKind kind,
                 bool search, bool reportChanges, RoundReport& report) {
  report.kind = kind;
  report.port = port;
  report.time = pacer.WallTime();
  if (!watch.fixed && search) {
    Search(bus, pacer, watch, report, reportChanges);
    if (report.interrupted || report.portFailed) return false;
  }
  if (!watch.sensors.empty()) return true;
  if (report.error.empty()) {
    NoteFailure(report, ExitNoDevice);
    report.error = "no DS18x20 temperature sensor on the bus";
  }
  return false;
}

}  // namespace

RoundReport WatchReadRound(onewire::Bus& bus, onewire::Pacer& pacer, const std::string& port, Watch& watch,
                           bool reportChanges) {
  RoundReport report;
  if (!FindSensors(bus, pacer, port, watch, RoundKind::Read, watch.schedule.Due(pacer.NowMs()), reportChanges,
                   report)) {
    return report;
  }

  // A search that failed part-way still reads the sensors it did find.
  RoundReport readings = ReadRound(bus, pacer, port, watch.sensors, &watch.facts, watch.tentative);
  for (const onewire::RomCode& rom : readings.absent) {
    watch.sensors.erase(std::remove(watch.sensors.begin(), watch.sensors.end(), rom), watch.sensors.end());
  }
  // Whatever answered is there; whatever did not is gone from the list.
  if (!readings.interrupted && !readings.portFailed) watch.tentative.clear();
  JoinSearch(readings, report);
  if (readings.interrupted || readings.portFailed) return readings;

  // A sensor that stopped answering may have left the bus: a search tells.
  const bool anyFailed =
      std::any_of(readings.sensors.begin(), readings.sensors.end(), [](const SensorReading& s) { return !s.celsius; });
  if (reportChanges && !watch.fixed && anyFailed) Search(bus, pacer, watch, readings, true);
  return readings;
}

RoundReport WatchConfigureRound(onewire::Bus& bus, onewire::Pacer& pacer, const std::string& port, Watch& watch,
                                const ConfigureRequest& request) {
  RoundReport report;
  if (!FindSensors(bus, pacer, port, watch, RoundKind::Configure, true, false, report)) return report;
  // Copy Scratchpad wants the line idle while a parasite-powered part writes.
  if (request.save && !watch.facts.powerKnown) {
    LearnPower(bus, watch.sensors, &watch.facts, report);
    if (report.portFailed) return report;
  }
  for (const onewire::RomCode& rom : watch.sensors) {
    thermometer::ConversionTarget target;
    target.rom = rom;
    target.parasite = watch.facts.forceParasite || watch.facts.parasites.count(rom) != 0;
    SensorConfigured done = ConfigureSensor(bus, pacer, target, request);
    if (done.interrupted) {
      report.interrupted = true;
      return report;
    }
    if (!done.leftAlone.empty()) {
      report.warnings.push_back(onewire::RomText(rom) + " left as it is: " + done.leftAlone);
      continue;
    }
    if (!done.ignored.empty()) report.warnings.push_back(onewire::RomText(rom) + ": " + done.ignored);
    report.sensors.push_back(std::move(done.entry));
    if (done.status != ExitOk) NoteFailure(report, done.status);
    if (done.portFailed) {
      report.portFailed = true;
      if (report.error.empty()) report.error = report.sensors.back().error;
      return report;
    }
  }
  return report;
}

void MarkAlarms(RoundReport& report) {
  report.kind = RoundKind::Alarms;
  bool any = false;
  for (SensorReading& reading : report.sensors) {
    reading.alarm = reading.celsius && reading.alarms && ds18x20::InAlarm(*reading.celsius, *reading.alarms);
    any = any || reading.alarm;
  }
  if (any) NoteFailure(report, ExitAlarm);
}

void PortReplaced(Watch& watch) {
  watch.schedule.AskFor();
  watch.facts.powerKnown = false;
  watch.searched = watch.searched && !watch.sensors.empty();
}

}  // namespace owtool
