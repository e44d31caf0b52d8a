// A run of owtool over a bus: the rounds of scan or read, and the session that
// repeats them for --watch.
#ifndef OWTOOL_SESSION_H
#define OWTOOL_SESSION_H

#include <cstdint>
#include <ostream>
#include <string>

#include "arguments.h"
#include "bus.h"
#include "report.h"

namespace owtool {

inline constexpr std::uint8_t kMatchRomCommand = 0x55;
inline constexpr std::uint8_t kSkipRomCommand = 0xCC;
inline constexpr std::uint8_t kConvertTCommand = 0x44;
inline constexpr std::uint8_t kReadScratchpadCommand = 0xBE;

// A DS18x20 needs 750 ms for a 12-bit conversion; a little more covers a slow port.
inline constexpr std::uint32_t kConversionLimitMs = 1000;
inline constexpr std::uint32_t kConversionPollMs = 5;

// More codes than this means the search is going round in circles on a noisy line.
inline constexpr std::size_t kMaxDevices = 256;

// Lists the devices on the bus. The report's status and error say why the
// list is short or empty: no echo, no presence, a failed search step, or a
// step that read a damaged code before the last device.
RoundReport ScanRound(Bus& bus, Pacer& pacer, const std::string& port);

// Starts one conversion on every sensor, waits for it (at most
// kConversionLimitMs, then reads anyway with a warning), and reads each
// DS18x20 found by its ROM code. A failed sensor is named in its entry and
// the others are still read.
RoundReport ReadRound(Bus& bus, Pacer& pacer, const std::string& port);

// Opens the port, runs one round or, with watchMs, one round per period until
// the pacer reports a stop, and closes the port with the line settled. Results go to out, messages
// to err. Returns the exit status: ExitPortOpen when the port will not open,
// otherwise the status of the last round completed.
int RunSession(const Options& options, Bus& bus, Pacer& pacer, std::ostream& out, std::ostream& err);

}  // namespace owtool

#endif
