#include "core/sensor_session.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

#include "bus_ops.h"
#include "core/sensor_reading.h"

namespace heatview {

namespace {

std::string Seconds(std::uint64_t ms) { return std::to_string(ms / 1000) + " s"; }

}  // namespace

std::string PortOpenAdvice(const std::string& port, int systemError) {
  const std::string head = "cannot open " + port;
  switch (systemError) {
    case 0:
      return head + ". Check the name, and that the adapter is plugged in.";
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return head + ": " + std::strerror(systemError) +
             ". Check the name, and that the adapter is plugged in (USB serial adapters are usually "
             "/dev/ttyUSB0 or /dev/ttyACM0; owtool " + port + " doctor lists the ports there are).";
    case EACCES:
    case EPERM:
      return head + ": " + std::strerror(systemError) +
             ". Add yourself to the port's group (usually dialout: sudo usermod -aG dialout $USER), then log in again.";
    case EBUSY:
    case EAGAIN:
      return head + ": " + std::strerror(systemError) +
             ". Another program holds the port; close it (fuser -v " + port + " names it).";
    case ENOTTY:
    case EINVAL:
      return head + ": " + std::strerror(systemError) + ". It is no serial port; name the adapter's port.";
    default:
      return head + ": " + std::strerror(systemError) + ".";
  }
}

SensorSession::SensorSession(onewire::Bus& bus, onewire::Pacer& pacer, SessionSettings settings)
    : FBus(bus), FPacer(pacer), FSettings(std::move(settings)), FTarget(FSettings.Sensor) {}

std::string SensorSession::OpenAtStart() {
  FLastOpenTry = FPacer.NowMs();
  int error = 0;
  FPortOpen = FBus.Open(FSettings.Port.c_str(), &error);
  FOpenError = error;
  return FPortOpen ? std::string() : "heatview: " + PortOpenAdvice(FSettings.Port, error);
}

bool SensorSession::ReopenIfDue(std::uint64_t now) {
  if (FLastOpenTry && now - *FLastOpenTry < ReopenEveryMs) return false;
  FLastOpenTry = now;
  int error = 0;
  if (!FBus.Open(FSettings.Port.c_str(), &error)) {
    FOpenError = error;
    return false;
  }
  FPortOpen = true;
  FSearchDue = true;
  FMayBePowerOn = true;
  FAfresh = true;
  return true;
}

Cause SensorSession::FailedPort() {
  // Closed at once, so that the reopen finds the driver free and the system
  // can give the device's name to the adapter when it comes back.
  FBus.Close();
  FPortOpen = false;
  FPortLost = true;
  FLastOpenTry = FPacer.NowMs();
  FSearchDue = true;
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
  FLastSearch = now;
  FSearchDue = true;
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
  FSearchDue = false;
  return Cause::None;
}

void SensorSession::Select() {
  if (!FSettings.Sensor) {
    FBus.Send(SkipRomCommand);
    return;
  }
  FBus.Send(0x55);
  for (std::uint8_t byte : *FSettings.Sensor) FBus.Send(byte);
}

Cause SensorSession::ReadSensor(double* value) {
  if (std::optional<onewire::BusFault> fault = onewire::ResetWithPresence(FBus)) {
    FSearchDue = true;
    FMayBePowerOn = true;
    return fault->portFailed ? FailedPort() : CauseOfFault(*fault);
  }
  Select();
  FBus.Send(ReadScratchpadCommand);
  ds18x20::Scratchpad pad{};
  for (std::uint8_t& byte : pad) {
    // A byte whose read failed holds only part of what the sensor sent.
    if (!FBus.Receive(&byte)) {
      (void)FBus.TakeLastError();  // the search after a failed read tells why
      FMayBePowerOn = true;
      return Cause::BadReadings;
    }
  }
  if (ds18x20::CheckScratchpad(pad) != ds18x20::Fault::None) {
    // Nothing converts: the next read takes the same conversion again.
    FMayBePowerOn = true;
    return Cause::BadReadings;
  }

  // Skip ROM reaches whichever sensor is there, so the bytes tell the layout, as ScratchpadTemperature does.
  const double degrees = ds18x20::Degrees(ds18x20::LayoutOfScratchpad(pad), pad);
  const std::uint8_t family = FTarget ? (*FTarget)[0] : 0;
  const bool powerOn =
      ds18x20::DecodeThermometer(family, pad).fault == ds18x20::Fault::PowerOnValue ||
      (FMayBePowerOn && ds18x20::LayoutOfScratchpad(pad) == ds18x20::Layout::HalfDegree && degrees == 85.0);

  // The scratchpad was the sensor's own: start the next conversion, which
  // also ends a power-on value.
  (void)onewire::ResetWithPresence(FBus);
  Select();
  FBus.Send(ConvertTCommand);
  FMayBePowerOn = false;

  if (powerOn) return Cause::PowerOn;
  *value = degrees;
  return Cause::None;
}

Cause SensorSession::AfterFailedRead() {
  // The sensor answered the reset and then failed: a search says whether it
  // is still there alone, or the port went meanwhile.
  const Cause found = Search(FPacer.NowMs());
  if (!FPortOpen) return found;
  return found == Cause::None ? Cause::BadReadings : found;
}

CycleReport SensorSession::Cycle() {
  CycleReport report;
  const std::uint64_t now = FPacer.NowMs();
  if (!FPortOpen && !ReopenIfDue(now)) {
    report.Why = FPortLost ? Cause::AdapterLost : Cause::PortNotOpen;
    return report;
  }

  const bool skipRom = !FSettings.Sensor;
  bool searched = false;
  if (skipRom && (FSearchDue || now - FLastSearch >= SearchEveryMs)) {
    report.Why = Search(now);
    searched = true;
  }
  if (report.Why == Cause::None) {
    double value = NoReading;
    report.Why = ReadSensor(&value);
    if (report.Why == Cause::BadReadings) {
      report.Why = AfterFailedRead();
    } else if (report.Why == Cause::None && skipRom && !searched &&
               (!FLastGood || std::fabs(value - *FLastGood) > JumpCheckDegrees)) {
      // A second sensor attached since the last search answers Skip ROM
      // too, and now and then the two scratchpads' wired-AND passes the CRC
      // with a value of its own. Such a value jumps; a search tells.
      report.Why = Search(FPacer.NowMs());
    }
    if (report.Why == Cause::None) {
      report.Value = value;
      FLastGood = value;
    }
  }
  if (report.Why != Cause::None) FLastGood.reset();
  report.Afresh = std::exchange(FAfresh, false);
  return report;
}

std::string SensorSession::Describe(Cause cause) const {
  const std::string& port = FSettings.Port;
  const std::string sensor = FSettings.Sensor ? onewire::RomText(*FSettings.Sensor) : std::string();
  switch (cause) {
    case Cause::None:
      return std::string();
    case Cause::PortNotOpen:
      return "The port did not open: " + PortOpenAdvice(port, FOpenError) + " Trying again every " +
             Seconds(ReopenEveryMs) + ".";
    case Cause::NoAdapter:
      return "No adapter answers on " + port + ": nothing echoes what is sent. Check that the 1-Wire adapter is on this port.";
    case Cause::NoSensor:
      if (!sensor.empty()) return "Sensor " + sensor + " does not answer on the bus. Check its wiring, or the code or name given.";
      return "No sensor answers on the bus. Check the sensor's wiring.";
    case Cause::SeveralSensors:
      return "Several sensors on the bus: name one, as in heatview " + port +
             " ROM (owtool " + port + " scan lists their codes).";
    case Cause::NotAThermometer:
      return "The device on the bus" + (FTarget ? " (" + onewire::RomText(*FTarget) + ")" : std::string()) +
             " is no DS18B20 or DS18S20.";
    case Cause::BadReadings:
      return "The sensor's readings fail their check: noise on the line, or a loose contact.";
    case Cause::PowerOn:
      return "The sensor has just been powered up; its first reading is under way.";
    case Cause::AdapterLost:
      return "The adapter on " + port + " was lost. Opening it again every " + Seconds(ReopenEveryMs) + ".";
  }
  return std::string();
}

}  // namespace heatview
