// The read rounds of a run that may outlive one round (--watch, serve): what
// it knows between rounds, when it searches the bus again, and which
// sensors came and went.
#ifndef OWTOOL_WATCH_H
#define OWTOOL_WATCH_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bus.h"
#include "bus_upkeep.h"
#include "rom_code.h"
#include "round_report.h"
#include "configure.h"
#include "rounds.h"

namespace owtool {

// A watch searches the bus again on this schedule to find sensors added
// since, besides whenever a known sensor stops answering.
inline constexpr std::uint32_t kSearchEveryMs = 10 * 60 * 1000;

// What a run of read knows between rounds.
struct Watch {
  std::vector<onewire::RomCode> sensors;  // the thermometers to read
  bool fixed = false;                     // given by --sensor: never searched for
  bool searched = false;                  // a search has listed the bus since the port opened
  onewire::SearchSchedule schedule{kSearchEveryMs};
  SensorFacts facts;                            // resolutions and power, as the sensors last told
  std::vector<onewire::RomCode> remembered;     // from earlier runs, joined to the first search's list
  std::vector<onewire::RomCode> tentative;      // remembered, not yet seen by a search or answering
};

// One read round of the run: a search first when one is due (never for
// sensors given by --sensor), then the sensors the watch knows. With
// reportChanges (a watch), sensors that come or go are the round's events,
// and a sensor that stops answering makes it search again at once.
RoundReport WatchReadRound(onewire::Bus& bus, onewire::Pacer& pacer, const std::string& port, Watch& watch,
                           bool reportChanges);

// One round of configure: the sensors given by --sensor, or every
// thermometer a search finds, asked how they are powered and then written
// one after the other (ConfigureSensor). A sensor that fails is named in its
// entry and the others are still written.
RoundReport WatchConfigureRound(onewire::Bus& bus, onewire::Pacer& pacer, const std::string& port, Watch& watch,
                                const ConfigureRequest& request);

// Marks the readings of a read round that are at or beyond their alarm
// limits; some are, and nothing failed before, the round's status is
// ExitAlarm.
void MarkAlarms(RoundReport& report);

// The port was opened again: whatever hangs on the line now may not be what
// hung there before, so the next round searches.
void PortReplaced(Watch& watch);

}  // namespace owtool

#endif
