#include "sensor_reads.h"

#include "thermometer_bus.h"

namespace owtool {
namespace {

// owtool addresses every sensor by its code, so the family tells the layout,
// and it shows only what the resolution defines.
constexpr ds18x20::ReadingRules kReadingRules{ds18x20::ReadingRules::LayoutFrom::Family,
                                              ds18x20::ReadingRules::UndefinedBits::Cleared};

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
    case ds18x20::Fault::PowerOnValue: return ReadFault::PowerOn;
    case ds18x20::Fault::None: break;
  }
  return ReadFault::Other;
}

ThermometerRead ReadThermometer(onewire::Bus& bus, onewire::Pacer& pacer, const onewire::RomCode& rom) {
  ThermometerRead read;
  const ds18x20::Layout layout = ds18x20::LayoutOfFamily(rom[0]).value_or(ds18x20::Layout::Sixteenth);
  while (read.attempts < kReadAttempts) {
    ++read.attempts;
    const thermometer::ScratchpadRead exchange = thermometer::ReadScratchpad(bus, rom);
    if (exchange.fault) {
      if (FailedExchange(read, *exchange.fault)) return read;
      continue;
    }
    const ds18x20::Temperature t = ds18x20::DecodeThermometer(rom[0], exchange.pad, kReadingRules);
    if (t.fault == ds18x20::Fault::None) {
      read.celsius = t.celsius;
      read.resolutionBits = t.resolutionBits;
      read.status = ExitOk;
      read.error.clear();
      return read;
    }
    read.status = FaultStatus(t.fault);
    read.fault = ReadFaultOf(t.fault);
    read.error = ds18x20::DescribeFault(t.fault);
    if (t.fault == ds18x20::Fault::PowerOnValue && read.attempts < kReadAttempts) {
      if (std::optional<onewire::BusFault> fault = thermometer::StartConversion(bus, rom)) {
        if (fault->portFailed) {
          FailedExchange(read, *fault);
          return read;
        }
        continue;
      }
      // The power-on value is configured for 12 bits.
      onewire::BusFault waitFault;
      switch (thermometer::WaitForConversion(
          bus, pacer, ds18x20::ConversionTimeMs(layout, 12) + thermometer::kConversionMarginMs, &waitFault)) {
        case thermometer::ConversionEnd::Interrupted: read.interrupted = true; return read;
        case thermometer::ConversionEnd::PortFailed: FailedExchange(read, waitFault); return read;
        default: break;
      }
    }
  }
  if (read.attempts > 1) read.error += " (" + std::to_string(read.attempts) + " attempts)";
  return read;
}

}  // namespace owtool
