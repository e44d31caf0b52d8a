#include "sensor_reads.h"

#include <algorithm>

#include "families.h"

namespace owtool {
namespace {

struct Attempt {
  ds18x20::Temperature temperature;
  std::optional<BusFault> fault;  // the exchange itself failed
};

// Returns the fault of the first write that failed.
std::optional<BusFault> Address(Bus& bus, const std::optional<RomCode>& rom, std::uint8_t function,
                                const char* doing) {
  if (std::optional<BusFault> fault = ResetWithPresence(bus)) return fault;
  bool sent = bus.Send(rom ? kMatchRomCommand : kSkipRomCommand);
  for (std::size_t i = 0; sent && rom && i < rom->size(); ++i) sent = bus.Send((*rom)[i]);
  if (sent) sent = bus.Send(function);
  if (!sent) return SlotFault(bus.TakeLastError(), doing);
  return std::nullopt;
}

Attempt ReadScratchpadOnce(Bus& bus, const RomCode& rom) {
  Attempt attempt;
  attempt.fault = Address(bus, rom, kReadScratchpadCommand, "addressing the sensor failed");
  if (attempt.fault) return attempt;
  ds18x20::Scratchpad pad{};
  for (std::uint8_t& byte : pad) {
    // A byte cut short holds only part of what the sensor sent, even if the
    // CRC should happen to come out right.
    if (!bus.Receive(&byte)) {
      attempt.fault = SlotFault(bus.TakeLastError(), "reading the scratchpad failed");
      return attempt;
    }
  }
  attempt.temperature = ds18x20::DecodeThermometer(rom[0], pad);
  return attempt;
}

ExitCode FaultStatus(ds18x20::Fault fault) {
  return fault == ds18x20::Fault::NoAnswer ? ExitNoDevice : ExitBadReading;
}

}  // namespace

std::optional<BusFault> StartConversion(Bus& bus, const std::optional<RomCode>& only) {
  return Address(bus, only, kConvertTCommand, "starting the conversion failed");
}

ConversionEnd WaitForConversion(Bus& bus, Pacer& pacer, std::uint32_t limitMs, BusFault* fault) {
  const std::uint64_t deadline = pacer.NowMs() + limitMs;
  // A conversion that has begun takes at least half its longest time (a
  // DS18B20 at 12 bits runs 500 to 750 ms), so the first pause waits that
  // out; then the pauses start small again and double.
  const std::uint32_t conversionMs = limitMs > kConversionMarginMs ? limitMs - kConversionMarginMs : limitMs;
  std::uint32_t pause = std::max(kConversionPollMs, conversionMs / 2);
  bool first = true;
  for (;;) {
    std::uint8_t slots = 0;
    if (bus.Receive(&slots)) {
      if (slots == 0xFF) return ConversionEnd::Done;
    } else {
      const std::int32_t error = bus.TakeLastError();
      if (error == ErrPortIo) {
        *fault = SlotFault(error, "waiting for the conversion failed");
        return ConversionEnd::PortFailed;
      }
    }
    const std::uint64_t now = pacer.NowMs();
    if (now >= deadline) return ConversionEnd::TimedOut;
    // Never past the bound: the last poll comes at it.
    if (!pacer.SleepMs(static_cast<std::uint32_t>(std::min<std::uint64_t>(pause, deadline - now)))) {
      return ConversionEnd::Interrupted;
    }
    pause = first ? kConversionPollMs : std::min(pause * 2, kConversionPollMostMs);
    first = false;
  }
}

ThermometerRead ReadThermometer(Bus& bus, Pacer& pacer, const RomCode& rom) {
  ThermometerRead read;
  const ds18x20::Layout layout = ds18x20::LayoutOfFamily(rom[0]).value_or(ds18x20::Layout::Sixteenth);
  while (read.attempts < kReadAttempts) {
    ++read.attempts;
    const Attempt attempt = ReadScratchpadOnce(bus, rom);
    if (attempt.fault) {
      read.status = ExitCodeOf(attempt.fault->kind);
      read.error = attempt.fault->message;
      if (attempt.fault->portFailed) {
        read.portFailed = true;
        return read;
      }
      continue;
    }
    const ds18x20::Temperature& t = attempt.temperature;
    if (t.fault == ds18x20::Fault::None) {
      read.celsius = t.celsius;
      read.resolutionBits = t.resolutionBits;
      read.status = ExitOk;
      read.error.clear();
      return read;
    }
    read.status = FaultStatus(t.fault);
    read.error = ds18x20::DescribeFault(t.fault);
    if (t.fault == ds18x20::Fault::PowerOnValue && read.attempts < kReadAttempts) {
      // The power-on value is configured for 12 bits.
      if (std::optional<BusFault> fault = StartConversion(bus, rom)) {
        if (fault->portFailed) {
          read.status = ExitCodeOf(fault->kind);
          read.error = fault->message;
          read.portFailed = true;
          return read;
        }
        continue;
      }
      BusFault waitFault;
      switch (WaitForConversion(bus, pacer, ds18x20::ConversionTimeMs(layout, 12) + kConversionMarginMs, &waitFault)) {
        case ConversionEnd::Interrupted: read.interrupted = true; return read;
        case ConversionEnd::PortFailed:
          read.status = ExitCodeOf(waitFault.kind);
          read.error = waitFault.message;
          read.portFailed = true;
          return read;
        default: break;
      }
    }
  }
  if (read.attempts > 1) read.error += " (" + std::to_string(read.attempts) + " attempts)";
  return read;
}

}  // namespace owtool
