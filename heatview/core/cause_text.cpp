#include "core/cause_text.h"

#include <cstring>

#include "open_failure.h"
#include "wirelink.h"

namespace heatview {

namespace {

std::string Seconds(std::uint64_t ms) { return std::to_string(ms / 1000) + " s"; }

}  // namespace

std::string PortOpenAdvice(const std::string& port, std::int32_t driverError, int systemError) {
  if (driverError == ErrAdapterSetting) return onewire::AdapterSettingAdvice() + ".";
  const std::string head = "cannot open " + port;
  if (systemError == 0) return head + ". Check the name, and that the adapter is plugged in.";
  const std::string reason = head + ": " + std::strerror(systemError);
  switch (onewire::ClassifyOpenFailure(systemError)) {
    case onewire::OpenFailure::Missing:
      return reason +
             ". Check the name, and that the adapter is plugged in (USB serial adapters are usually "
             "/dev/ttyUSB0 or /dev/ttyACM0; owtool " +
             port + " doctor lists the ports there are).";
    case onewire::OpenFailure::Denied:
      return reason +
             ". Add yourself to the port's group (usually dialout: sudo usermod -aG dialout $USER), then log in again.";
    case onewire::OpenFailure::Busy:
      return reason + ". Another program holds the port; close it (fuser -v " + port + " names it).";
    case onewire::OpenFailure::NotSerial: return reason + ". It is no serial port; name the adapter's port.";
    case onewire::OpenFailure::Unknown:
    case onewire::OpenFailure::Other: break;
  }
  return reason + ".";
}

std::string DescribeCause(Cause cause, const CauseContext& context) {
  const std::string& port = context.Port;
  const std::string sensor = context.Sensor ? onewire::RomText(*context.Sensor) : std::string();
  switch (cause) {
    case Cause::None: return std::string();
    case Cause::PortNotOpen:
      return "The port did not open: " + PortOpenAdvice(port, context.OpenDriverError, context.OpenError) +
             " Trying again every " +
             Seconds(context.ReopenEveryMs) + ".";
    case Cause::NoAdapter:
      return "No adapter answers on " + port +
             ": nothing echoes what is sent. Check that the 1-Wire adapter is on this port.";
    case Cause::NoSensor:
      if (!sensor.empty()) {
        return "Sensor " + sensor + " does not answer on the bus. Check its wiring, or the code or name given.";
      }
      return "No sensor answers on the bus. Check the sensor's wiring.";
    case Cause::SeveralSensors:
      return "Several sensors on the bus: name one, as in heatview " + port + " ROM (owtool " + port +
             " scan lists their codes).";
    case Cause::NotAThermometer:
      return "The device on the bus" +
             (context.Device ? " (" + onewire::RomText(*context.Device) + ")" : std::string()) +
             " is no DS18B20 or DS18S20.";
    case Cause::BadReadings: return "The sensor's readings fail their check: noise on the line, or a loose contact.";
    case Cause::PowerOn: return "The sensor has just been powered up; its first reading is under way.";
    case Cause::PowerLost:
      return "The sensor lost power during its conversion. Check its supply and wiring; a two-wire (parasite-powered) "
             "sensor needs a short line.";
    case Cause::Confirming:
      return "The sensor reads 85 \u00B0C, which is also its power-on value; the next reading confirms it.";
    case Cause::AdapterLost:
      return "The adapter on " + port + " was lost. Opening it again every " + Seconds(context.ReopenEveryMs) + ".";
  }
  return std::string();
}

}  // namespace heatview
