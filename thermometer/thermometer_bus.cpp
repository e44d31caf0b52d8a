#include "thermometer_bus.h"

#include <algorithm>

namespace thermometer {
namespace {

// Select, then the family's command. Returns the fault of the reset or of
// the first write that failed.
std::optional<onewire::BusFault> Address(onewire::Bus& bus, const std::optional<onewire::RomCode>& rom,
                                         std::uint8_t function, const char* doing) {
  if (std::optional<onewire::BusFault> fault = onewire::Select(bus, rom, doing)) return fault;
  if (!bus.Send(function)) return onewire::SlotFault(bus.TakeLastError(), doing);
  return std::nullopt;
}

}  // namespace

std::optional<onewire::BusFault> StartConversion(onewire::Bus& bus, const std::optional<onewire::RomCode>& only) {
  return Address(bus, only, ds18x20::kConvertT, "starting the conversion failed");
}

ConversionEnd WaitForConversion(onewire::Bus& bus, onewire::Pacer& pacer, std::uint32_t limitMs,
                                onewire::BusFault* fault) {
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
        *fault = onewire::SlotFault(error, "waiting for the conversion failed");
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

ScratchpadRead ReadScratchpad(onewire::Bus& bus, const std::optional<onewire::RomCode>& rom) {
  ScratchpadRead read;
  read.fault = Address(bus, rom, ds18x20::kReadScratchpad, "addressing the sensor failed");
  if (read.fault) return read;
  for (std::uint8_t& byte : read.pad) {
    if (!bus.Receive(&byte)) {
      read.fault = onewire::SlotFault(bus.TakeLastError(), "reading the scratchpad failed");
      return read;
    }
  }
  return read;
}

}  // namespace thermometer
