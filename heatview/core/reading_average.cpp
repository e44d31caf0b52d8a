#include "reading_average.h"

namespace heatview {

double AverageReading(AverageState& state, double value) {
  state.ReadingRing[state.RingPos] = value;
  state.RingPos = (state.RingPos + 1) % ReadingRingSize;

  if (!IsReading(value)) return NoReading;

  double sum = 0.0;
  int count = 0;
  for (double slot : state.ReadingRing) {
    if (IsReading(slot)) {
      sum += slot;
      ++count;
    }
  }
  return sum / count;  // count >= 1: value itself is in the ring
}

std::optional<double> HandOverReading(WorkerState& state, double reading) {
  if (state.FirstRead) {
    state.FirstRead = false;
    return std::nullopt;
  }
  return AverageReading(state.Average, reading);
}

}  // namespace heatview
