#include "session.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "families.h"
#include "scratchpad.h"

namespace owtool {
namespace {

const char kNoEchoMessage[] = "no echo from the adapter: is it connected?";

// What a false result of a slot-level call meant, from the driver's last error.
std::string SlotFailure(std::int32_t error) {
  switch (error) {
    case ErrPortIo: return "the serial port failed (was it unplugged?)";
    case ErrNoEcho: return "the adapter stopped echoing";
    case ErrNone: return "a time slot went unanswered";
    default: return "driver error " + std::to_string(error);
  }
}

ExitCode SlotFailureStatus(std::int32_t error) { return error == ErrNoEcho ? ExitNoEcho : ExitBusFailure; }

// Resets the bus. True when a device answered; otherwise the failure goes into
// the round's status and the message is returned in *why.
bool ResetBus(Bus& bus, RoundReport& report, std::string* why) {
  if (bus.Reset()) return true;
  const std::int32_t error = bus.TakeLastError();
  switch (error) {
    case ErrNone:
      // The adapter echoed, so the line works; nobody pulled it low in the presence window.
      NoteFailure(report, ExitNoDevice);
      *why = "no device on the bus: nothing answered the reset";
      break;
    case ErrNoEcho:
      NoteFailure(report, ExitNoEcho);
      *why = kNoEchoMessage;
      break;
    default:
      NoteFailure(report, ExitBusFailure);
      *why = "the reset failed: " + SlotFailure(error);
      break;
  }
  return false;
}

void FailRound(RoundReport& report, ExitCode status, std::string error) {
  NoteFailure(report, status);
  report.error = std::move(error);
}

// Collects every ROM code on the bus into report.devices. False when the
// round cannot go on: no device, no echo, a failed step, or a stop.
bool SearchBus(Bus& bus, Pacer& pacer, RoundReport& report) {
  // The search's own reset hides why it found nothing; this one tells an
  // empty bus from a missing adapter.
  std::string why;
  if (!ResetBus(bus, report, &why)) {
    report.error = why;
    return false;
  }

  SearchState state{};
  bool ran = bus.FindFirst(&state);
  while (ran && state.Found != 0) {
    RomCode rom;
    std::copy(std::begin(state.RomCode), std::end(state.RomCode), rom.begin());
    // A code seen before means the search started over: the list is complete.
    if (std::find(report.devices.begin(), report.devices.end(), rom) != report.devices.end()) return true;
    report.devices.push_back(rom);
    if (state.LastDeviceFlag != 0) return true;
    if (report.devices.size() >= kMaxDevices) {
      report.warnings.push_back("stopped the search after " + std::to_string(kMaxDevices) + " devices");
      return true;
    }
    if (pacer.StopRequested()) {
      report.interrupted = true;
      return false;
    }
    ran = bus.FindNext(&state);
  }

  if (!ran) {
    const std::int32_t error = bus.TakeLastError();
    FailRound(report, SlotFailureStatus(error),
              error == ErrNoEcho ? kNoEchoMessage : "the ROM search failed: " + SlotFailure(error));
    return false;
  }
  // The list ends only where a step reports the last device. A step that
  // finds nothing before that read a code that failed its CRC, or lost every
  // device part-way: noise on the line, and devices may be missing.
  if (report.devices.empty()) {
    FailRound(report, ExitBusFailure, "a device answered the reset, but the ROM search read no valid code");
  } else {
    const std::size_t found = report.devices.size();
    FailRound(report, ExitBusFailure,
              "the ROM search read a damaged code after " + std::to_string(found) +
                  (found == 1 ? " device" : " devices") + "; the list may be incomplete");
  }
  return false;
}

// One conversion for every sensor at once, then read slots until they read 1s:
// a DS18x20 holds the line low in read slots while it converts.
bool ConvertAll(Bus& bus, Pacer& pacer, RoundReport& report) {
  std::string why;
  if (!ResetBus(bus, report, &why)) {
    report.error = why;
    return false;
  }
  if (!bus.Send(kSkipRomCommand) || !bus.Send(kConvertTCommand)) {
    const std::int32_t error = bus.TakeLastError();
    FailRound(report, SlotFailureStatus(error), "starting the conversion failed: " + SlotFailure(error));
    return false;
  }

  const std::uint64_t deadline = pacer.NowMs() + kConversionLimitMs;
  for (;;) {
    std::uint8_t slots = 0;
    if (!bus.Receive(&slots)) {
      const std::int32_t error = bus.TakeLastError();
      FailRound(report, SlotFailureStatus(error), "waiting for the conversion failed: " + SlotFailure(error));
      return false;
    }
    if (slots == 0xFF) return true;
    if (pacer.NowMs() >= deadline) {
      // The scratchpads still hold the previous conversion (or 85 degrees after
      // power-up); they are read, but nobody should take them for fresh.
      report.warnings.push_back("the conversion did not end within " + std::to_string(kConversionLimitMs) +
                                " ms; the readings may be old");
      return true;
    }
    if (!pacer.SleepMs(kConversionPollMs)) {
      report.interrupted = true;
      return false;
    }
  }
}

SensorReading ReadSensor(Bus& bus, RoundReport& report, const RomCode& rom, ThermometerLayout layout) {
  SensorReading reading;
  reading.rom = rom;

  std::string why;
  if (!ResetBus(bus, report, &why)) {
    reading.error = why;
    return reading;
  }
  bool sent = bus.Send(kMatchRomCommand);
  for (std::size_t i = 0; sent && i < rom.size(); ++i) sent = bus.Send(rom[i]);
  if (sent) sent = bus.Send(kReadScratchpadCommand);
  if (!sent) {
    const std::int32_t error = bus.TakeLastError();
    NoteFailure(report, SlotFailureStatus(error));
    reading.error = "addressing the sensor failed: " + SlotFailure(error);
    return reading;
  }

  Scratchpad pad{};
  for (std::uint8_t& byte : pad) {
    // A byte cut short holds only part of what the sensor sent, even if the
    // CRC should happen to come out right.
    if (!bus.Receive(&byte)) {
      const std::int32_t error = bus.TakeLastError();
      NoteFailure(report, SlotFailureStatus(error));
      reading.error = "reading the scratchpad failed: " + SlotFailure(error);
      return reading;
    }
  }

  const Temperature temperature = DecodeScratchpad(layout, pad);
  if (temperature.fault != ScratchpadFault::None) {
    NoteFailure(report, ExitBadReading);
    reading.error = DescribeFault(temperature.fault);
    return reading;
  }
  reading.celsius = temperature.celsius;
  return reading;
}

}  // namespace

RoundReport ScanRound(Bus& bus, Pacer& pacer, const std::string& port) {
  RoundReport report;
  report.command = Command::Scan;
  report.port = port;
  report.time = pacer.WallTime();
  SearchBus(bus, pacer, report);
  return report;
}

RoundReport ReadRound(Bus& bus, Pacer& pacer, const std::string& port) {
  RoundReport report;
  report.command = Command::Read;
  report.port = port;
  report.time = pacer.WallTime();
  // A search that failed part-way still reads the sensors it did find;
  // its failure stays the round's status.
  SearchBus(bus, pacer, report);
  if (report.interrupted) return report;

  std::vector<std::pair<RomCode, ThermometerLayout>> thermometers;
  for (const RomCode& rom : report.devices) {
    if (const auto layout = ThermometerLayoutOf(rom[0])) thermometers.emplace_back(rom, *layout);
  }
  if (thermometers.empty()) {
    if (report.error.empty()) {
      FailRound(report, ExitNoDevice,
                "no DS18x20 temperature sensor among the " + std::to_string(report.devices.size()) +
                    (report.devices.size() == 1 ? " device" : " devices") + " on the bus");
    }
    return report;
  }

  std::string roundError = report.error;
  report.error.clear();
  if (!ConvertAll(bus, pacer, report)) {
    if (!roundError.empty()) report.error = roundError;  // the first failure is the one to tell
    return report;
  }
  for (const auto& [rom, layout] : thermometers) {
    if (pacer.StopRequested()) {
      report.interrupted = true;
      return report;
    }
    report.sensors.push_back(ReadSensor(bus, report, rom, layout));
  }
  report.error = roundError;
  return report;
}

int RunSession(const Options& options, Bus& bus, Pacer& pacer, std::ostream& out, std::ostream& err) {
  int systemError = 0;
  if (!bus.Open(options.port.c_str(), &systemError)) {
    const std::int32_t driverError = bus.TakeLastError();
    err << "owtool: " << OpenFailureMessage(options.port, driverError, systemError) << "\n";
    return ExitPortOpen;
  }

  int status = ExitOk;
  bool textShown = false;
  std::uint64_t nextStart = pacer.NowMs();
  for (;;) {
    const RoundReport report = options.command == Command::Scan ? ScanRound(bus, pacer, options.port)
                                                                : ReadRound(bus, pacer, options.port);
    if (report.interrupted) break;
    if (options.json) {
      out << FormatJson(report);
    } else {
      const std::string text = FormatText(report);
      // A blank line between the rounds of --watch keeps them apart.
      if (textShown && !text.empty()) out << "\n";
      out << text;
      textShown = textShown || !text.empty();
    }
    // Flushed every round: a pipe reader of --watch wants each round as it comes.
    out.flush();
    err << Diagnostics(report);
    err.flush();
    status = report.status;

    if (!options.watchMs) break;
    // Rounds keep to the period; one that overran starts the next at once.
    nextStart += *options.watchMs;
    const std::uint64_t now = pacer.NowMs();
    if (nextStart < now) nextStart = now;
    if (!pacer.SleepMs(static_cast<std::uint32_t>(nextStart - now))) break;
  }

  // Write slots do not wait for their echoes; on an adapter that echoes late
  // they would reach the next program to open the port and spoil its first
  // reset. A reset takes in every echo still owed before it pulses the line.
  (void)bus.Reset();
  (void)bus.TakeLastError();
  bus.Close();
  return status;
}

}  // namespace owtool
