// The worker's smoothing: a moving mean over the last 16 reads, and the
// per-cycle decision of what to hand to the display.
#ifndef HEATVIEW_CORE_READING_AVERAGE_H
#define HEATVIEW_CORE_READING_AVERAGE_H

#include <array>
#include <optional>

#include "reading.h"

namespace heatview {

inline constexpr int ReadingRingSize = 16;

constexpr std::array<double, ReadingRingSize> EmptyReadingRing() {
  std::array<double, ReadingRingSize> slots{};
  for (double& slot : slots) slot = NoReading;
  return slots;
}

struct AverageState {
  // The last 16 reads, failed ones included as NoReading; slots not yet
  // written hold NoReading too, so they never pull the mean towards zero.
  std::array<double, ReadingRingSize> ReadingRing = EmptyReadingRing();
  int RingPos = 0;  // the slot the next read overwrites
};

// Stores value in the ring and returns the mean of the valid readings among
// the last 16 reads. Returns NoReading when value is NoReading: that cycle
// shows as unavailable, and the failed read takes a slot but no weight.
double AverageReading(AverageState& state, double value);

struct WorkerState {
  bool FirstRead = true;
  AverageState Average;
};

// What one cycle's reading gives the display: nothing for the first read of a
// run, which reads a conversion this run never started; else the average.
std::optional<double> HandOverReading(WorkerState& state, double reading);

}  // namespace heatview

#endif
