// Writing a configuration into thermometers: the resolution and the alarm
// limits, checked by reading them back, and kept over a power cycle only
// when asked (the EEPROM wears).
#ifndef OWTOOL_CONFIGURE_H
#define OWTOOL_CONFIGURE_H

#include <optional>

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

// Writes the request into one thermometer (its power as target says) and
// reads it back. The entry says what the part holds now, or why it failed:
// a part that does not take what was written (a fixed resolution, no
// alarm registers) fails with ExitNotTaken in *status; an exchange that
// failed, with its status.
SensorReading ConfigureSensor(onewire::Bus& bus, onewire::Pacer& pacer, const thermometer::ConversionTarget& target,
                              const ConfigureRequest& request, ExitCode* status, bool* portFailed,
                              bool* interrupted);

}  // namespace owtool

#endif
