#include "core/sensor_reading.h"

#include "bus_ops.h"
#include "thermometer_bus.h"

namespace heatview {

namespace {

TemperatureRead Failed(const onewire::BusFault& fault) {
  TemperatureRead read;
  switch (fault.kind) {
    case onewire::FaultKind::NoEcho: read.Why = Cause::NoAdapter; break;
    case onewire::FaultKind::NoDevice: read.Why = Cause::NoSensor; break;
    case onewire::FaultKind::BusFailure: read.Why = Cause::BadReadings; break;
  }
  read.PortFailed = fault.portFailed;
  return read;
}

}  // namespace

TemperatureRead ReadTemperature(onewire::Bus& bus, const std::optional<onewire::RomCode>& sensor, std::uint8_t family,
                                bool mayBePowerOn) {
  const thermometer::ScratchpadRead exchange = thermometer::ReadScratchpad(bus, sensor);
  if (exchange.fault) return Failed(*exchange.fault);
  const ds18x20::Temperature t = ds18x20::DecodeThermometer(family, exchange.pad, HeatviewReadingRules, mayBePowerOn);
  if (t.fault != ds18x20::Fault::None && t.fault != ds18x20::Fault::PowerOnValue) {
    // Nothing converts: the next read takes the same conversion again.
    TemperatureRead read;
    read.Why = Cause::BadReadings;
    return read;
  }
  // The scratchpad was the sensor's own: start the next conversion, which
  // also ends a power-on value. A reading whose conversion would not start
  // fails with it.
  if (std::optional<onewire::BusFault> fault = thermometer::StartConversion(bus, sensor)) return Failed(*fault);
  TemperatureRead read;
  read.Converting = true;
  if (t.fault == ds18x20::Fault::PowerOnValue) {
    read.Why = Cause::PowerOn;
  } else {
    read.Value = t.celsius;
  }
  return read;
}

}  // namespace heatview
