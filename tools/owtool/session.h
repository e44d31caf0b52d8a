// A run of owtool over a bus: the rounds of scan or read, and the session that
// repeats them for --watch, keeping what it learnt between rounds.
#ifndef OWTOOL_SESSION_H
#define OWTOOL_SESSION_H

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "arguments.h"
#include "bus.h"
#include "exit_codes.h"
#include "report.h"
#include "rom_code.h"
#include "sensor_memory.h"

namespace owtool {

// A watch searches the bus again on this schedule to find sensors added
// since, besides whenever a known sensor stops answering.
inline constexpr std::uint32_t kSearchEveryMs = 10 * 60 * 1000;
// After the port fails, a watch tries to open it again this often.
inline constexpr std::uint32_t kReopenEveryMs = 3000;

// Lists the devices on the bus. The report's status and error say why the
// list is short or empty: no echo, no presence, a failed search step, or a
// step that read a damaged code before the last device.
RoundReport ScanRound(onewire::Bus& bus, onewire::Pacer& pacer, const std::string& port);

// Reads the given thermometers with no search: one conversion for the whole
// bus, a wait bounded by the slowest sensor's conversion time at the
// resolution in `resolutions` (12 bits when unknown; updated from what each
// sensor reports), then each by Match ROM with retries. A failed sensor is
// named in its entry and the others are still read. A sensor in `tentative`
// (remembered, not found by a search) that does not answer is no failure: it
// goes to the report's `absent` list instead.
RoundReport ReadRound(onewire::Bus& bus, onewire::Pacer& pacer, const std::string& port,
                      const std::vector<onewire::RomCode>& sensors, std::map<onewire::RomCode, int>* resolutions,
                      const std::vector<onewire::RomCode>& tentative = {});

// Opens the port, runs one round or, with watchMs, one round per period until
// the pacer reports a stop, and closes the port with the line settled.
// `chosen` (from --sensor) are read with no search; otherwise the read
// command searches first, and a watch searches again only when a sensor
// stops answering or kSearchEveryMs have passed; the sensors that `memory`
// recalls are read along with those the first search finds, and what the
// read command found is remembered again. A watch whose port fails
// reports "port lost", opens it again every kReopenEveryMs, and reports
// "port back". Results go to out, messages to err. Returns the exit status:
// ExitPortOpen when the port will not open at the start, otherwise the
// status of the last round completed.
int RunSession(const Options& options, const std::vector<onewire::RomCode>& chosen, const Presentation& how,
               onewire::Bus& bus, onewire::Pacer& pacer, SensorMemory& memory, std::ostream& out, std::ostream& err);

}  // namespace owtool

#endif
