// The DS18x20 thermometers' exchanges on the bus: find which parts are
// parasite-powered, start a conversion, wait for it as the parts' power
// allows, read the scratchpad, write it and copy it to EEPROM. Every program
// that reads a thermometer goes through these, so that the bytes on the line
// are decided once; what to do about a failure (try again, tell the user)
// stays with the program.
#ifndef THERMOMETER_THERMOMETER_BUS_H
#define THERMOMETER_THERMOMETER_BUS_H

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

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

// A parasite-powered part converts on what the idle line gives it: nothing
// is sent while it converts, for the data sheet's longest time and this
// much more, in percent.
inline constexpr std::uint32_t kParasiteMarginPercent = 10;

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

// How long a parasite-powered part's conversion is given, with the line idle.
std::uint32_t ParasiteWaitMs(std::uint32_t conversionMs);

// Asks Read Power Supply of one part (Match ROM) or of every device (Skip
// ROM): a parasite-powered part holds the read slots low. Returns the fault
// of the exchange; otherwise *parasite says whether any part that answered is
// parasite-powered.
std::optional<onewire::BusFault> ReadPowerSupply(onewire::Bus& bus, const std::optional<onewire::RomCode>& rom,
                                                 bool* parasite);

// Which of the thermometers are parasite-powered: one question to the whole
// bus, and only when some part says so, one to each. Returns the fault of the
// first exchange that failed; *parasites then holds what was found before it.
std::optional<onewire::BusFault> FindParasites(onewire::Bus& bus, const std::vector<onewire::RomCode>& thermometers,
                                               std::set<onewire::RomCode>* parasites);

// A thermometer to convert, as its reader knows it.
struct ConversionTarget {
  onewire::RomCode rom{};
  std::uint32_t conversionMs = 750;  // the data sheet's longest time at its resolution
  bool parasite = false;
};

struct ConversionRound {
  std::optional<onewire::BusFault> fault;  // the round could not go on
  bool interrupted = false;                // the pacer asked for a stop
  std::uint32_t timedOutMs = 0;            // a polled wait ended at this bound; the readings may be old
};

// Converts every target so that its next read is fresh, as the parts' power
// allows:
// - no parasite-powered part: one conversion for the bus (Skip ROM), the end
//   polled with read slots;
// - one, or any number behind a DS2480B (whose strong pull-up feeds them
//   all): one conversion for the bus, and nothing sent until the longest
//   conversion is over with its margin;
// - several on a passive adapter, whose pull-up resistor feeds one at a
//   time: the powered parts started one after the other, then each
//   parasite-powered part alone, each wait with the line idle.
ConversionRound ConvertAll(onewire::Bus& bus, onewire::Pacer& pacer, const std::vector<ConversionTarget>& targets);

// Converts one target alone (Match ROM), waiting as its power allows.
ConversionRound ConvertOne(onewire::Bus& bus, onewire::Pacer& pacer, const ConversionTarget& target);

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

// Writes TH, TL and, for a part that has one, the configuration byte (the
// bytes as given, 2 or 3) into one part's scratchpad. Returns the fault of
// the exchange.
std::optional<onewire::BusFault> WriteScratchpad(onewire::Bus& bus, const onewire::RomCode& rom,
                                                 const std::vector<std::uint8_t>& bytes);

// Copies one part's TH, TL and configuration into its EEPROM, and waits out
// the write with the line idle (a parasite-powered part draws the write's
// power from it). Returns the fault of the exchange; *interrupted when the
// pacer asked for a stop during the wait.
std::optional<onewire::BusFault> CopyScratchpad(onewire::Bus& bus, onewire::Pacer& pacer, const onewire::RomCode& rom,
                                                bool* interrupted);

}  // namespace thermometer

#endif
