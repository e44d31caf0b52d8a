// Reading thermometers over the bus, as noise and power trouble allow: a
// conversion whose wait survives lost echoes, and a scratchpad read by Match
// ROM that is tried again until it is right or has failed kReadAttempts times.
// Nothing here ever hands out a value that failed its checks.
#ifndef OWTOOL_SENSOR_READS_H
#define OWTOOL_SENSOR_READS_H

#include <cstdint>
#include <optional>
#include <string>

#include "from_onewire.h"
#include "ds18x20.h"

namespace owtool {

// A read is about 150 echoes, and a lost one anywhere spoils it: at one echo
// in 500 lost, a quarter of all attempts fail. Five attempts make a sensor
// that fails on such a line rarer than one read in a thousand.
inline constexpr int kReadAttempts = 5;

// What the conversion wait allows beyond the data sheet's time: a slow port,
// a sensor at the warm end of its range.
inline constexpr std::uint32_t kConversionMarginMs = 250;
inline constexpr std::uint32_t kConversionPollMs = 5;
// After a first pause of half the conversion time, the pause between polls
// doubles from kConversionPollMs up to this: a 750 ms conversion then costs
// about a dozen polls, not 150, and is seen at most this late.
inline constexpr std::uint32_t kConversionPollMostMs = 40;

// Starts a conversion on every device on the bus (Skip ROM), or on one (Match ROM).
// Returns the fault when the reset or a write failed.
std::optional<BusFault> StartConversion(Bus& bus, const std::optional<RomCode>& only);

enum class ConversionEnd { Done, TimedOut, Interrupted, PortFailed };

// Polls read slots until they read all 1s (a converting DS18x20 holds them
// low), for at most limitMs: the conversion's longest time and
// kConversionMarginMs. A lost or damaged echo means "not done yet", so
// noise cannot end the wait early or fail it; only a failed port does
// (PortFailed, with the fault in *fault). TimedOut: read anyway, the values
// may be a conversion old.
ConversionEnd WaitForConversion(Bus& bus, Pacer& pacer, std::uint32_t limitMs, BusFault* fault);

struct ThermometerRead {
  std::optional<double> celsius;   // none when the read failed
  int resolutionBits = 12;         // from the sensor's configuration, when read
  int attempts = 0;                // scratchpad reads it took
  ExitCode status = ExitOk;        // why it failed
  std::string error;
  bool portFailed = false;
  bool interrupted = false;
};

// Reads one thermometer by Match ROM. A read that fails (a lost echo, a CRC
// mismatch, a sensor that did not answer) is tried again, up to kReadAttempts
// in all. The DS18B20's power-on value means that no conversion ran: the
// sensor alone converts again before the next attempt. A failed port ends
// the attempts at once (portFailed).
ThermometerRead ReadThermometer(Bus& bus, Pacer& pacer, const RomCode& rom);

}  // namespace owtool

#endif
