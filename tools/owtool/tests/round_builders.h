// Rounds as the session reports them, built by hand for the tests of what
// takes them in: the terminal's texts, the metrics board, the MQTT sink with
// and without a broker.
#ifndef OWTOOL_TESTS_ROUND_BUILDERS_H
#define OWTOOL_TESTS_ROUND_BUILDERS_H

#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "round_report.h"

namespace owtool {

// A good reading when celsius is given, a failed one (with its error and
// kind) when not.
inline SensorReading Reading(const onewire::RomCode& rom, std::optional<double> celsius, std::string error = "",
                             ReadFault fault = ReadFault::Other) {
  SensorReading reading;
  reading.rom = rom;
  reading.celsius = celsius;
  reading.error = std::move(error);
  reading.fault = fault;
  return reading;
}

inline RoundReport RoundAt(RoundKind kind, std::time_t time) {
  RoundReport report;
  report.kind = kind;
  report.port = "/dev/ttyUSB0";
  report.time = time;
  return report;
}

inline RoundReport ScanRoundAt(std::time_t time, std::vector<onewire::RomCode> devices) {
  RoundReport report = RoundAt(RoundKind::Scan, time);
  report.devices = std::move(devices);
  return report;
}

inline RoundReport ReadRoundAt(std::time_t time, std::vector<SensorReading> sensors) {
  RoundReport report = RoundAt(RoundKind::Read, time);
  report.sensors = std::move(sensors);
  return report;
}

// A read round for a sink that does not look at the time.
inline RoundReport Readings(std::vector<SensorReading> sensors) { return ReadRoundAt(0, std::move(sensors)); }

}  // namespace owtool

#endif
