// A reading: degrees Celsius as a double, shared by the sensor, the average
// and the display.
#ifndef HEATVIEW_CORE_READING_H
#define HEATVIEW_CORE_READING_H

#include <string>

namespace heatview {

// Stands for "no valid reading". It lies far above any temperature a DS18x20
// reports, so anything that slips past the checks still shows as unavailable.
inline constexpr double NoReading = 1000.0;

inline bool IsReading(double value) { return value != NoReading; }

// One read as the worker gets it.
struct SensorReading {
  SensorReading(double value = NoReading) : Value(value) {}  // NOLINT: a bare reading is one
  double Value;
  std::string Why;      // why Value is NoReading, in plain words; may be empty
  // What came before must not be averaged with this read and those after it:
  // the port was opened again, or another sensor is read.
  bool Afresh = false;
};

// What the worker hands to the display each cycle.
struct ShownReading {
  double Average = NoReading;  // what the display shows
  double Reading = NoReading;  // this cycle's read
  std::string Why;             // why Reading is NoReading; may be empty
};

}  // namespace heatview

#endif
