// The rounds of scan and read: one pass over the bus each, reported whole.
#ifndef OWTOOL_ROUNDS_H
#define OWTOOL_ROUNDS_H

#include <map>
#include <set>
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

// What a run knows of its sensors between rounds.
struct SensorFacts {
  std::map<onewire::RomCode, int> resolutions;  // as each sensor last reported
  std::set<onewire::RomCode> parasites;         // parasite-powered, as the bus last said or the memory recalls
  bool powerKnown = false;                      // the bus was asked since the list of sensors was made
  bool forceParasite = false;                   // every sensor is read as if parasite-powered (--parasite)
};

// Asks the bus which of the sensors are parasite-powered, and keeps the
// answer in facts. A question that fails leaves what facts knew, adds a
// warning to the report and asks again at the next round.
void LearnPower(onewire::Bus& bus, const std::vector<onewire::RomCode>& sensors, SensorFacts* facts,
                RoundReport& report);

// Reads the given thermometers with no search: a conversion for the bus as
// the parts' power allows (a parasite-powered part is never polled and
// nothing is sent while it converts), bounded by the slowest sensor's
// conversion time at the resolution facts know (12 bits when unknown;
// updated from what each sensor reports), then each by Match ROM with
// retries. The power is learnt first when facts do not know it yet. A failed
// sensor is named in its entry and the others are still read. A sensor in
// `tentative` (remembered, not found by a search) that does not answer is no
// failure: it goes to the report's `absent` list instead.
RoundReport ReadRound(onewire::Bus& bus, onewire::Pacer& pacer, const std::string& port,
                      const std::vector<onewire::RomCode>& sensors, SensorFacts* facts,
                      const std::vector<onewire::RomCode>& tentative = {});

// The thermometers among devices, in their order.
std::vector<onewire::RomCode> Thermometers(const std::vector<onewire::RomCode>& devices);

bool Contains(const std::vector<onewire::RomCode>& list, const onewire::RomCode& rom);

}  // namespace owtool

#endif
