// The rounds of scan and read: one pass over the bus each, reported whole.
#ifndef OWTOOL_ROUNDS_H
#define OWTOOL_ROUNDS_H

#include <map>
#include <string>
#include <vector>

#include "bus.h"
#include "rom_code.h"
#include "round_report.h"

namespace owtool {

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

// The thermometers among devices, in their order.
std::vector<onewire::RomCode> Thermometers(const std::vector<onewire::RomCode>& devices);

bool Contains(const std::vector<onewire::RomCode>& list, const onewire::RomCode& rom);

}  // namespace owtool

#endif
