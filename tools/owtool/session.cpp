#include "session.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bus_ops.h"
#include "ds18x20.h"
#include "exit_codes.h"
#include "families.h"
#include "sensor_reads.h"
#include "thermometer_bus.h"

namespace owtool {
namespace {

void FailRound(RoundReport& report, const onewire::BusFault& fault) {
  NoteFailure(report, ExitCodeOf(fault.kind));
  if (report.error.empty()) report.error = fault.message;
  report.portFailed = report.portFailed || fault.portFailed;
}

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
    FailRound(report, *fault);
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
    case thermometer::ConversionEnd::PortFailed: FailRound(report, fault); return false;
  }
  return false;
}

// What a watch knows between rounds.
struct Watch {
  std::vector<onewire::RomCode> sensors;  // the thermometers to read
  bool fixed = false;                  // given by --sensor: never searched for
  bool searched = false;               // a search has listed the bus since the port opened
  bool searchDue = true;
  std::uint64_t lastSearchMs = 0;
  std::map<onewire::RomCode, int> resolutions;  // as each sensor last reported
  std::vector<onewire::RomCode> remembered;     // from earlier runs, joined to the first search's list
  std::vector<onewire::RomCode> tentative;      // remembered, not yet seen by a search or answering
};

// Searches the bus and brings the watch's list up to date. Sensors that
// come or go are events, except on the first search, which only makes the
// list. A search that failed part-way adds what it found and removes nothing.
void Search(onewire::Bus& bus, onewire::Pacer& pacer, Watch& watch, RoundReport& report, bool reportChanges) {
  const onewire::SearchOutcome outcome = onewire::SearchDevices(bus, pacer);
  watch.lastSearchMs = pacer.NowMs();
  report.warnings.insert(report.warnings.end(), outcome.warnings.begin(), outcome.warnings.end());
  if (outcome.interrupted) {
    report.interrupted = true;
    return;
  }
  const std::vector<onewire::RomCode> found = Thermometers(outcome.devices);
  const bool complete = !outcome.fault;
  if (outcome.fault) FailRound(report, *outcome.fault);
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
  // A search that read nothing, or a bus with no sensor yet, is searched again next round.
  watch.searchDue = (!complete && outcome.devices.empty()) || watch.sensors.empty();
}

RoundReport WatchReadRound(onewire::Bus& bus, onewire::Pacer& pacer, const std::string& port, Watch& watch,
                           bool watching) {
  RoundReport report;
  report.command = Command::Read;
  report.port = port;
  report.time = pacer.WallTime();
  if (!watch.fixed && (watch.searchDue || pacer.NowMs() - watch.lastSearchMs >= kSearchEveryMs)) {
    Search(bus, pacer, watch, report, watching);
    if (report.interrupted || report.portFailed) return report;
  }
  if (watch.sensors.empty()) {
    if (report.error.empty()) {
      NoteFailure(report, ExitNoDevice);
      report.error = "no DS18x20 temperature sensor on the bus";
    }
    return report;
  }

  // A search that failed part-way still reads the sensors it did find; its
  // failure stays the round's, and is the first to tell.
  RoundReport readings = ReadRound(bus, pacer, port, watch.sensors, &watch.resolutions, watch.tentative);
  for (const onewire::RomCode& rom : readings.absent) {
    watch.sensors.erase(std::remove(watch.sensors.begin(), watch.sensors.end(), rom), watch.sensors.end());
  }
  // Whatever answered is there; whatever did not is gone from the list.
  if (!readings.interrupted && !readings.portFailed) watch.tentative.clear();
  readings.time = report.time;
  readings.events = std::move(report.events);
  readings.warnings.insert(readings.warnings.begin(), report.warnings.begin(), report.warnings.end());
  if (report.status != ExitOk) {
    readings.status = report.status;
    readings.error = report.error;
  }
  if (readings.interrupted || readings.portFailed) return readings;

  // A sensor that stopped answering may have left the bus: a search tells.
  const bool anyFailed = std::any_of(readings.sensors.begin(), readings.sensors.end(),
                                     [](const SensorReading& s) { return !s.celsius; });
  if (watching && !watch.fixed && anyFailed) Search(bus, pacer, watch, readings, true);
  return readings;
}

// Closes the port and opens it again every kReopenEveryMs until it opens.
// False when a stop came first.
bool ReopenPort(onewire::Bus& bus, onewire::Pacer& pacer, const std::string& port) {
  bus.Close();
  for (;;) {
    if (!pacer.SleepMs(kReopenEveryMs)) return false;
    int systemError = 0;
    if (bus.Open(port.c_str(), &systemError)) return true;
    (void)bus.TakeLastError();
  }
}

void Show(const RoundReport& report, const Options& options, const Presentation& how, bool* textShown,
          std::ostream& out, std::ostream& err) {
  if (how.roundDone) how.roundDone(report);
  if (!how.results) {
    // The events stand alone, as between rounds; the failures go to err below.
    RoundReport events = report;
    events.eventsOnly = true;
    events.sensors.clear();
    events.devices.clear();
    out << FormatText(events, how);
  } else if (options.json) {
    out << FormatJson(report, how);
  } else {
    const std::string text = FormatText(report, how);
    // A blank line between the rounds of --watch keeps them apart.
    if (*textShown && !text.empty() && !report.eventsOnly) out << "\n";
    out << text;
    *textShown = *textShown || !text.empty();
  }
  // Flushed every round: a pipe reader of --watch wants each round as it comes.
  out.flush();
  err << Diagnostics(report, how);
  err.flush();
}

}  // namespace

RoundReport ScanRound(onewire::Bus& bus, onewire::Pacer& pacer, const std::string& port) {
  RoundReport report;
  report.command = Command::Scan;
  report.port = port;
  report.time = pacer.WallTime();
  const onewire::SearchOutcome outcome = onewire::SearchDevices(bus, pacer);
  report.devices = outcome.devices;
  report.warnings = outcome.warnings;
  report.interrupted = outcome.interrupted;
  if (outcome.fault) FailRound(report, *outcome.fault);
  return report;
}

RoundReport ReadRound(onewire::Bus& bus, onewire::Pacer& pacer, const std::string& port,
                      const std::vector<onewire::RomCode>& sensors, std::map<onewire::RomCode, int>* resolutions,
                      const std::vector<onewire::RomCode>& tentative) {
  RoundReport report;
  report.command = Command::Read;
  report.port = port;
  report.time = pacer.WallTime();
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

int RunSession(const Options& options, const std::vector<onewire::RomCode>& chosen, const Presentation& how,
               onewire::Bus& bus, onewire::Pacer& pacer, SensorMemory& memory, std::ostream& out, std::ostream& err) {
  int systemError = 0;
  if (!bus.Open(options.port.c_str(), &systemError)) {
    const std::int32_t driverError = bus.TakeLastError();
    err << "owtool: " << OpenFailureMessage(options.port, driverError, systemError) << "\n";
    return ExitPortOpen;
  }

  const bool watching = options.watchMs.has_value();
  Watch watch;
  watch.fixed = !chosen.empty();
  watch.sensors = chosen;
  const bool remembering = options.command == Command::Read && !watch.fixed;
  if (remembering) watch.remembered = memory.Recall();
  std::vector<onewire::RomCode> lastRemembered = watch.remembered;
  bool memoryWarned = false;
  int status = ExitOk;
  bool textShown = false;
  bool portOpen = true;
  std::uint64_t nextStart = pacer.NowMs();
  for (;;) {
    RoundReport report = options.command == Command::Scan ? ScanRound(bus, pacer, options.port)
                                                          : WatchReadRound(bus, pacer, options.port, watch, watching);
    if (report.interrupted) break;
    if (remembering && watch.searched && watch.sensors != lastRemembered) {
      const std::string problem = memory.Remember(watch.sensors);
      if (problem.empty()) {
        lastRemembered = watch.sensors;
      } else if (!memoryWarned) {
        report.warnings.push_back("cannot remember the sensors found: " + problem);
        memoryWarned = true;
      }
    }
    Show(report, options, how, &textShown, out, err);
    status = report.status;
    if (!watching) break;

    if (report.portFailed) {
      RoundReport lost;
      lost.port = options.port;
      lost.time = pacer.WallTime();
      lost.eventsOnly = true;
      lost.events.push_back({EventKind::PortLost, onewire::RomCode{}, report.error});
      Show(lost, options, how, &textShown, out, err);
      portOpen = ReopenPort(bus, pacer, options.port);
      if (!portOpen) break;
      RoundReport back = lost;
      back.time = pacer.WallTime();
      back.events = {{EventKind::PortBack, onewire::RomCode{}, ""}};
      Show(back, options, how, &textShown, out, err);
      // Whatever hangs on the line now may not be what hung there before.
      watch.searchDue = true;
      watch.searched = watch.searched && !watch.sensors.empty();
      nextStart = pacer.NowMs();
      continue;
    }

    // Rounds keep to the period; one that overran starts the next at once.
    nextStart += *options.watchMs;
    const std::uint64_t now = pacer.NowMs();
    if (nextStart < now) nextStart = now;
    if (!pacer.SleepMs(static_cast<std::uint32_t>(nextStart - now))) break;
  }

  // The driver takes in the echoes still owed before it closes, so that they
  // cannot reach the next program to open the port.
  if (portOpen) bus.Close();
  return status;
}

}  // namespace owtool
