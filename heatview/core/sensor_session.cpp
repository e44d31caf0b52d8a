#include "core/sensor_session.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "bus_ops.h"
#include "core/cause_text.h"
#include "core/sensor_reading.h"
#include "ds18x20.h"

namespace heatview {

SensorSession::SensorSession(onewire::Bus& bus, onewire::Pacer& pacer, SessionSettings settings)
    : FBus(bus),
      FPacer(pacer),
      FSettings(std::move(settings)),
      FPort(bus, pacer, FSettings.Port, ReopenEveryMs),
      FTarget(FSettings.Sensor) {}

std::string SensorSession::OpenAtStart() {
  return FPort.Open() ? std::string()
                      : "heatview: " + PortOpenAdvice(FSettings.Port, FPort.LastDriverError(), FPort.LastSystemError());
}

void SensorSession::Close() { FPort.Close(); }

bool SensorSession::ReopenIfDue() {
  if (!FPort.ReopenIfDue()) return false;
  FSearch.AskFor();
  FMayBePowerOn = true;
  FAfresh = true;
  return true;
}

Cause SensorSession::FailedPort() {
  FPort.Lost();
  FSearch.AskFor();
  FMayBePowerOn = true;
  return Cause::AdapterLost;
}

namespace {

Cause CauseOfFault(const onewire::BusFault& fault) {
  switch (fault.kind) {
    case onewire::FaultKind::NoEcho: return Cause::NoAdapter;
    case onewire::FaultKind::NoDevice: return Cause::NoSensor;
    case onewire::FaultKind::BusFailure: break;
  }
  return Cause::BadReadings;
}

}  // namespace

Cause SensorSession::Search(std::uint64_t now) {
  FSearch.Searched(now, true);
  const onewire::SearchOutcome found = onewire::SearchDevices(FBus, FPacer);
  if (found.fault && found.fault->portFailed) return FailedPort();
  if (found.fault && found.fault->kind != onewire::FaultKind::BusFailure) return CauseOfFault(*found.fault);

  if (FSettings.Sensor) {
    // Only asked after a failed read: is the named sensor there at all?
    const bool there = std::find(found.devices.begin(), found.devices.end(), *FSettings.Sensor) != found.devices.end();
    if (!there && !found.fault) return Cause::NoSensor;
    return Cause::BadReadings;
  }

  // Two codes are two devices even when the search was cut short by noise.
  if (found.devices.size() > 1) return Cause::SeveralSensors;
  if (found.fault) return Cause::BadReadings;
  if (found.devices.empty()) return Cause::NoSensor;

  const onewire::RomCode& device = found.devices.front();
  if (FTarget && *FTarget != device) FAfresh = true;  // another sensor: its readings start their own average
  FTarget = device;
  if (!ds18x20::LayoutOfFamily(device[0])) return Cause::NotAThermometer;
  FSearch.Searched(now, false);
  return Cause::None;
}

Cause SensorSession::ReadSensor(double* value, bool checkJump) {
  const std::uint8_t family = FTarget ? (*FTarget)[0] : 0;
  const ds18x20::ConversionsSeen seen{!FMayBePowerOn, FPrevious85};
  Voucher vouch;
  FSearchedInRead = false;
  if (checkJump) {
    vouch = [this](double reading) {
      if (FLastGood && std::fabs(reading - *FLastGood) <= JumpCheckDegrees) return Cause::None;
      // A second sensor attached since the last search answers Skip ROM
      // too, and now and then the two scratchpads' wired-AND passes the CRC
      // with a value of its own. Such a value jumps; a search tells, before
      // the next conversion starts, so that a two-wire sensor converts on an
      // idle line.
      FSearchedInRead = true;
      return Search(FPacer.NowMs());
    };
  }
  const TemperatureRead read = ReadTemperature(FBus, FSettings.Sensor, family, seen, vouch);
  FMayBePowerOn = !read.Converting;
  FPrevious85 = seen.ours && read.Converting && read.Exactly85;
  if (read.PortFailed) return FailedPort();
  if (read.Why == Cause::NoAdapter || read.Why == Cause::NoSensor) FSearch.AskFor();
  if (read.Why == Cause::None) *value = read.Value;
  return read.Why;
}

Cause SensorSession::AfterFailedRead() {
  // The sensor answered the reset and then failed: a search says whether it
  // is still there alone, or the port went meanwhile.
  const Cause found = Search(FPacer.NowMs());
  if (!FPort.IsOpen()) return found;
  return found == Cause::None ? Cause::BadReadings : found;
}

CycleReport SensorSession::Cycle() {
  CycleReport report;
  const std::uint64_t now = FPacer.NowMs();
  if (!FPort.IsOpen() && !ReopenIfDue()) {
    report.Why = FPort.WasLost() ? Cause::AdapterLost : Cause::PortNotOpen;
    return report;
  }

  const bool skipRom = !FSettings.Sensor;
  bool searched = false;
  if (skipRom && FSearch.Due(now)) {
    report.Why = Search(now);
    searched = true;
  }
  if (report.Why == Cause::None) {
    double value = NoReading;
    report.Why = ReadSensor(&value, skipRom && !searched);
    // After the read's own search, a conversion is under way: no other search now.
    if (report.Why == Cause::BadReadings && !FSearchedInRead) report.Why = AfterFailedRead();
    if (report.Why == Cause::None) {
      report.Value = value;
      FLastGood = value;
    }
  }
  if (report.Why != Cause::None) FLastGood.reset();
  // Nothing echoed: the port is opened again at once, so that the driver
  // finds out afresh what is behind it. One that will not open is lost, and
  // tried again when due.
  if (report.Why == Cause::NoAdapter) {
    (void)FPort.OpenAgain();
    FSearch.AskFor();
    FMayBePowerOn = true;
  }
  report.Afresh = std::exchange(FAfresh, false);
  return report;
}

std::string SensorSession::Describe(Cause cause) const {
  return DescribeCause(cause,
                       CauseContext{FSettings.Port, FSettings.Sensor, FTarget, FPort.LastSystemError(),
                                    FPort.LastDriverError(), ReopenEveryMs});
}

}  // namespace heatview
