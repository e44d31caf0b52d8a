// The DS18x20 thermometers' exchanges on the bus: start a conversion, wait
// for it, read the scratchpad. Every program that reads a thermometer goes
// through these, so that the bytes on the line are decided once; what to do
// about a failure (try again, tell the user) stays with the program.
#ifndef THERMOMETER_THERMOMETER_BUS_H
#define THERMOMETER_THERMOMETER_BUS_H

#include <cstdint>
#include <optional>

#include "bus.h"
#include "bus_ops.h"
#include "ds18x20.h"
#include "rom_code.h"

namespace thermometer {

// What the conversion wait allows beyond the data sheet's time: a slow port,
// a sensor at the warm end of its range.
inline constexpr std::uint32_t kConversionMarginMs = 250;
inline constexpr std::uint32_t kConversionPollMs = 5;
// After a first pause of half the conversion time, the pause between polls
// doubles from kConversionPollMs up to this: a 750 ms conversion then costs
// about a dozen polls, not 150, and is seen at most this late.
inline constexpr std::uint32_t kConversionPollMostMs = 40;

// Starts a conversion on one sensor (Match ROM) or, without a code, on every
// device on the bus (Skip ROM). Returns the fault when the reset or a write
// failed.
std::optional<onewire::BusFault> StartConversion(onewire::Bus& bus, const std::optional<onewire::RomCode>& only);

enum class ConversionEnd { Done, TimedOut, Interrupted, PortFailed };

// Polls read slots until they read all 1s (a converting DS18x20 holds them
// low), for at most limitMs: the conversion's longest time and
// kConversionMarginMs. A lost or damaged echo means "not done yet", so
// noise cannot end the wait early or fail it; only a failed port does
// (PortFailed, with the fault in *fault). TimedOut: read anyway, the values
// may be a conversion old. Interrupted: the pacer asked for a stop.
ConversionEnd WaitForConversion(onewire::Bus& bus, onewire::Pacer& pacer, std::uint32_t limitMs,
                                onewire::BusFault* fault);

struct ScratchpadRead {
  ds18x20::Scratchpad pad{};               // as the bytes came; meaningful only without a fault
  std::optional<onewire::BusFault> fault;  // the exchange itself failed
};

// The nine scratchpad bytes of one sensor (Match ROM) or, without a code, of
// whatever answers Skip ROM. A failed reset, write or byte read is the
// fault: a byte cut short holds only part of what the sensor sent, even if
// the CRC should happen to come out right. The bytes themselves are judged
// by the family layer.
ScratchpadRead ReadScratchpad(onewire::Bus& bus, const std::optional<onewire::RomCode>& rom);

}  // namespace thermometer

#endif
