// Rounds of readings as the serve loop hands them to the MQTT sink, for
// both its tests: with and without a broker.
#ifndef OWTOOL_TESTS_MQTT_ROUNDS_H
#define OWTOOL_TESTS_MQTT_ROUNDS_H

#include <optional>
#include <utility>
#include <vector>

#include "round_report.h"

namespace owtool::testing {

// A reading in degrees Celsius, or a failed one when there are none.
inline SensorReading Reading(const onewire::RomCode& rom, std::optional<double> celsius) {
  SensorReading reading;
  reading.rom = rom;
  reading.celsius = celsius;
  if (!celsius) reading.error = "no presence pulse";
  return reading;
}

inline RoundReport Read(std::vector<SensorReading> sensors) {
  RoundReport round;
  round.kind = RoundKind::Read;
  round.sensors = std::move(sensors);
  return round;
}

}  // namespace owtool::testing

#endif
