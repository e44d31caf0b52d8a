// Writing a configuration into thermometers: the resolution and the alarm
// limits, checked by reading them back, and kept over a power cycle only
// when asked (the EEPROM wears).
#ifndef OWTOOL_CONFIGURE_H
#define OWTOOL_CONFIGURE_H

#include <optional>
#include <string>

#include "bus.h"
#include "ds18x20.h"
#include "round_report.h"
#include "thermometer_bus.h"

namespace owtool {

// What configure writes; what it is not told keeps its value.
struct ConfigureRequest {
  std::optional<int> resolutionBits;               // 9..12
  std::optional<ds18x20::AlarmLimits> alarms;      // whole degrees
  bool save = false;                               // copy to the EEPROM afterwards
};

struct SensorConfigured {
  SensorReading entry;       // what the part holds now, or why it failed
  ExitCode status = ExitOk;  // ExitNotTaken for a part that did not take what was written
  bool portFailed = false;
  bool interrupted = false;  // a stop came during the EEPROM's write time
  std::string leftAlone;     // why the part was not written at all (it has nothing of what was asked)
  std::string ignored;       // what of the request the part has not, when the rest was written
};

// Writes the request into one thermometer (its power as target says) and
// reads it back. A part that does not take what was written (some clones
// keep a fixed resolution) fails with ExitNotTaken; an exchange that failed,
// with its status. What a part does not have (a DS18S20's resolution, a
// MAX31850's limits) is left out and said in `ignored`; a part with nothing
// of what was asked is left alone.
SensorConfigured ConfigureSensor(onewire::Bus& bus, onewire::Pacer& pacer, const thermometer::ConversionTarget& target,
                                 const ConfigureRequest& request);

}  // namespace owtool

#endif
