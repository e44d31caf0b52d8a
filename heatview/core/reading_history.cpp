#include "core/reading_history.h"

#include <algorithm>

namespace heatview {

ReadingHistory::ReadingHistory(std::size_t capacity) : FRing(std::max<std::size_t>(capacity, 1)) {}

void ReadingHistory::Add(const HistoryEntry& entry) {
  if (FCount < FRing.size()) {
    FRing[(FOldest + FCount) % FRing.size()] = entry;
    ++FCount;
    return;
  }
  FRing[FOldest] = entry;
  FOldest = (FOldest + 1) % FRing.size();
}

const HistoryEntry& ReadingHistory::At(std::size_t index) const { return FRing[(FOldest + index) % FRing.size()]; }

std::optional<ValueRange> ReadingRange(const ReadingHistory& history) {
  std::optional<ValueRange> range;
  for (std::size_t i = 0; i < history.Size(); ++i) {
    const double value = history.At(i).Reading;
    if (!IsReading(value)) continue;
    if (!range) {
      range = ValueRange{value, value};
    } else {
      range->Min = std::min(range->Min, value);
      range->Max = std::max(range->Max, value);
    }
  }
  return range;
}

std::vector<std::vector<PlotPoint>> PlotRuns(const ReadingHistory& history, Series series, const PlotArea& area,
                                             const ValueRange& range) {
  std::vector<std::vector<PlotPoint>> runs;
  if (history.Size() == 0) return runs;
  const double from = static_cast<double>(history.At(0).TimeMs);
  const double span = static_cast<double>(history.At(history.Size() - 1).TimeMs) - from;
  const double height = range.Max - range.Min;
  bool inRun = false;
  for (std::size_t i = 0; i < history.Size(); ++i) {
    const HistoryEntry& entry = history.At(i);
    const double value = series == Series::Readings ? entry.Reading : entry.Average;
    if (!IsReading(value)) {
      inRun = false;
      continue;
    }
    if (!inRun) runs.emplace_back();
    inRun = true;
    // A single instant, or one value throughout, sits in the middle.
    const double x = span > 0 ? (static_cast<double>(entry.TimeMs) - from) / span : 0.5;
    const double y = height > 0 ? (range.Max - value) / height : 0.5;
    runs.back().push_back(PlotPoint{area.Left + x * area.Width, area.Top + y * area.Height});
  }
  return runs;
}

TimeMarks TimeAxisMarks(std::int64_t fromMs, std::int64_t toMs, int maxMarks) {
  static const std::int64_t StepsS[] = {1,   2,    5,    10,   15,   30,   60,    120,   300,   600,
                                        900, 1800, 3600, 7200, 10800, 21600, 43200, 86400};
  TimeMarks marks;
  if (toMs < fromMs || maxMarks < 1) return marks;
  for (std::int64_t stepS : StepsS) {
    marks.StepMs = stepS * 1000;
    const std::int64_t first = (fromMs + marks.StepMs - 1) / marks.StepMs * marks.StepMs;
    if (first > toMs || (toMs - first) / marks.StepMs + 1 <= maxMarks) break;
  }
  for (std::int64_t t = (fromMs + marks.StepMs - 1) / marks.StepMs * marks.StepMs; t <= toMs; t += marks.StepMs) {
    marks.TimesMs.push_back(t);
  }
  return marks;
}

}  // namespace heatview
