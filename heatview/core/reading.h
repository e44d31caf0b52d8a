// A reading: degrees Celsius as a double, shared by the sensor, the average
// and the display.
#ifndef HEATVIEW_CORE_READING_H
#define HEATVIEW_CORE_READING_H

namespace heatview {

// Stands for "no valid reading". It lies far above any temperature a DS18x20
// reports, so anything that slips past the checks still shows as unavailable.
inline constexpr double NoReading = 1000.0;

inline bool IsReading(double value) { return value != NoReading; }

}  // namespace heatview

#endif
