// The readings since the start, for the history window: a ring of the last
// 24 hours at one entry per cycle, and the plot's geometry worked out without
// a toolkit.
#ifndef HEATVIEW_CORE_READING_HISTORY_H
#define HEATVIEW_CORE_READING_HISTORY_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/reading.h"

namespace heatview {

struct HistoryEntry {
  std::int64_t TimeMs = 0;     // wall clock, milliseconds since 1970
  double Reading = NoReading;  // the cycle's read; NoReading is a gap
  double Average = NoReading;  // what the display showed; NoReading is a gap
};

// 24 hours of cycles at 800 ms, the shortest cycle there is.
inline constexpr std::size_t HistoryCapacity = 24u * 3600u * 1000u / 800u;

class ReadingHistory {
 public:
  explicit ReadingHistory(std::size_t capacity = HistoryCapacity);

  // Adds the newest entry; beyond the capacity the oldest goes.
  void Add(const HistoryEntry& entry);
  std::size_t Size() const { return FCount; }
  // 0 is the oldest entry kept.
  const HistoryEntry& At(std::size_t index) const;

 private:
  std::vector<HistoryEntry> FRing;
  std::size_t FOldest = 0;
  std::size_t FCount = 0;
};

struct ValueRange {
  double Min;
  double Max;
};

// The lowest and highest reading kept; nothing when none is a reading.
std::optional<ValueRange> ReadingRange(const ReadingHistory& history);

struct PlotArea {
  double Left, Top, Width, Height;
};

struct PlotPoint {
  double X, Y;
};

enum class Series { Readings, Averages };

// One series in plot coordinates: the time from the first entry to the last
// across the width, values from range.Max at the top to range.Min at the
// bottom. Each run of readings between gaps is one polyline.
std::vector<std::vector<PlotPoint>> PlotRuns(const ReadingHistory& history, Series series, const PlotArea& area,
                                             const ValueRange& range);

// Where the time axis gets its marks: whole multiples of a round step
// (seconds to hours) between fromMs and toMs, at most maxMarks of them.
struct TimeMarks {
  std::int64_t StepMs = 0;
  std::vector<std::int64_t> TimesMs;
};
TimeMarks TimeAxisMarks(std::int64_t fromMs, std::int64_t toMs, int maxMarks);

}  // namespace heatview

#endif
