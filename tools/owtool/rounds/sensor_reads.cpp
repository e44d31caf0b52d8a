#include "sensor_reads.h"

#include "thermometer_bus.h"

namespace owtool {
namespace {

// owtool addresses every sensor by its code, so the family tells the layout,
// and it shows only what the resolution defines.
constexpr ds18x20::ReadingRules kReadingRules{ds18x20::ReadingRules::LayoutFrom::Family,
                                              ds18x20::ReadingRules::UndefinedBits::Cleared};

// The faults that another conversion may mend.
bool ConvertsAgain(ds18x20::Fault fault) {
  return fault == ds18x20::Fault::PowerOnValue || fault == ds18x20::Fault::PowerLost ||
         fault == ds18x20::Fault::Unconfirmed;
}

ExitCode FaultStatus(ds18x20::Fault fault) {
  return fault == ds18x20::Fault::NoAnswer ? ExitNoDevice : ExitBadReading;
}

// Records a failed exchange in the read. True when it ends the attempts: the port failed.
bool FailedExchange(ThermometerRead& read, const onewire::BusFault& fault) {
  read.status = ExitCodeOf(fault.kind);
  read.fault = ReadFaultOf(fault);
  read.error = fault.message;
  read.portFailed = fault.portFailed;
  return fault.portFailed;
}

}  // namespace

ReadFault ReadFaultOf(const onewire::BusFault& fault) {
  if (fault.portFailed) return ReadFault::Port;
  switch (fault.kind) {
    case onewire::FaultKind::NoDevice: return ReadFault::NoAnswer;
    case onewire::FaultKind::NoEcho:
    case onewire::FaultKind::BusFailure: return ReadFault::Bus;
  }
  return ReadFault::Bus;
}

ReadFault ReadFaultOf(ds18x20::Fault fault) {
  switch (fault) {
    case ds18x20::Fault::CrcMismatch: return ReadFault::Crc;
    case ds18x20::Fault::AllZero: return ReadFault::AllZero;
    case ds18x20::Fault::NoAnswer: return ReadFault::NoAnswer;
    case ds18x20::Fault::PowerOnValue:
    case ds18x20::Fault::Unconfirmed: return ReadFault::PowerOn;
    case ds18x20::Fault::PowerLost: return ReadFault::PowerLost;
    case ds18x20::Fault::ThermocoupleOpen:
    case ds18x20::Fault::ThermocoupleShortToGround:
    case ds18x20::Fault::ThermocoupleShortToSupply: return ReadFault::Thermocouple;
    case ds18x20::Fault::None: break;
  }
  return ReadFault::Other;
}

ThermometerRead ReadThermometer(onewire::Bus& bus, onewire::Pacer& pacer, const thermometer::ConversionTarget& sensor) {
  ThermometerRead read;
  const onewire::RomCode& rom = sensor.rom;
  // The round converted every sensor before it reads them.
  ds18x20::ConversionsSeen seen{true, false};
  while (read.attempts < kReadAttempts) {
    ++read.attempts;
    const thermometer::ScratchpadRead exchange = thermometer::ReadScratchpad(bus, rom);
    if (exchange.fault) {
      if (FailedExchange(read, *exchange.fault)) return read;
      continue;
    }
    const ds18x20::Temperature t = ds18x20::DecodeThermometer(rom[0], exchange.pad, kReadingRules, seen);
    read.thermocouple = t.layout == ds18x20::Layout::Thermocouple;
    if (t.fault == ds18x20::Fault::None) {
      read.celsius = t.celsius;
      read.resolutionBits = t.resolutionBits;
      read.alarms = t.alarms;
      read.status = ExitOk;
      read.error.clear();
      return read;
    }
    read.status = FaultStatus(t.fault);
    read.fault = ReadFaultOf(t.fault);
    read.error = ds18x20::DescribeFault(t.fault);
    if (!ConvertsAgain(t.fault) || read.attempts == kReadAttempts) continue;
    // A conversion that did not run or lost its power, or a DS18S20's 85.0
    // that its power-on value looks like: the sensor alone converts again,
    // as its power allows, and the next attempt believes a second 85.0.
    seen.previous85 = t.fault == ds18x20::Fault::Unconfirmed;
    const thermometer::ConversionRound again = thermometer::ConvertOne(bus, pacer, sensor);
    if (again.interrupted) {
      read.interrupted = true;
      return read;
    }
    if (again.fault && FailedExchange(read, *again.fault)) return read;
  }
  if (read.attempts > 1) read.error += " (" + std::to_string(read.attempts) + " attempts)";
  return read;
}

}  // namespace owtool
