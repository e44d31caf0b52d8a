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

// Why the bytes, which passed the bus, give no reading.
Cause CauseOfReading(ds18x20::Fault fault) {
  switch (fault) {
    case ds18x20::Fault::None: return Cause::None;
    case ds18x20::Fault::PowerOnValue: return Cause::PowerOn;
    case ds18x20::Fault::PowerLost: return Cause::PowerLost;
    case ds18x20::Fault::Unconfirmed: return Cause::Confirming;
    case ds18x20::Fault::CrcMismatch:
    case ds18x20::Fault::AllZero:
    case ds18x20::Fault::NoAnswer:
    case ds18x20::Fault::ThermocoupleOpen:
    case ds18x20::Fault::ThermocoupleShortToGround:
    case ds18x20::Fault::ThermocoupleShortToSupply: break;
  }
  return Cause::BadReadings;
}

}  // namespace

TemperatureRead ReadTemperature(onewire::Bus& bus, const std::optional<onewire::RomCode>& sensor,
                                std::uint8_t family, const ds18x20::ConversionsSeen& seen, const Voucher& vouch) {
  const thermometer::ScratchpadRead exchange = thermometer::ReadScratchpad(bus, sensor);
  if (exchange.fault) return Failed(*exchange.fault);
  const ds18x20::Temperature t = ds18x20::DecodeThermometer(family, exchange.pad, HeatviewReadingRules, seen);
  Cause why = CauseOfReading(t.fault);
  if (why == Cause::None && vouch) why = vouch(t.celsius);
  if (why == Cause::AdapterLost) {
    TemperatureRead read;
    read.Why = why;
    return read;
  }
  if (why == Cause::BadReadings && t.fault != ds18x20::Fault::None) {
    // Nothing converts: the next read takes the same conversion again.
    TemperatureRead read;
    read.Why = why;
    return read;
  }
  // The scratchpad was the sensor's own: start the next conversion, which
  // also ends a power-on value. A reading whose conversion would not start
  // fails with it.
  if (std::optional<onewire::BusFault> fault = thermometer::StartConversion(bus, sensor)) return Failed(*fault);
  TemperatureRead read;
  read.Converting = true;
  read.Exactly85 = ds18x20::Degrees(t.layout, exchange.pad) == 85.0;
  read.Why = why;
  if (why == Cause::None) read.Value = t.celsius;
  return read;
}

}  // namespace heatview
