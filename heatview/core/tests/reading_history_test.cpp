// The history ring and the plot's geometry, toolkit-free.
#include "core/reading_history.h"

#include <gtest/gtest.h>

#include <vector>

namespace heatview {
namespace {

TEST(ReadingHistory, KeepsTheNewestWhenFull) {
  ReadingHistory history(3);
  for (int i = 1; i <= 5; ++i) history.Add(HistoryEntry{i * 1000, double(i), double(i)});
  ASSERT_EQ(history.Size(), 3u);
  EXPECT_EQ(history.At(0).Reading, 3.0);
  EXPECT_EQ(history.At(2).Reading, 5.0);
  EXPECT_EQ(HistoryCapacity, 108000u);  // 24 h of 800 ms cycles
}

TEST(ReadingHistory, RangeLeavesGapsOut) {
  ReadingHistory history;
  EXPECT_FALSE(ReadingRange(history));
  history.Add({0, NoReading, NoReading});
  EXPECT_FALSE(ReadingRange(history));
  for (double v : {21.5, NoReading, -3.25, 40.0}) history.Add({1000, v, v});
  const auto range = ReadingRange(history);
  ASSERT_TRUE(range);
  EXPECT_EQ(range->Min, -3.25);
  EXPECT_EQ(range->Max, 40.0);
}

TEST(ReadingHistory, RunsBreakAtGapsAndSpanTheArea) {
  ReadingHistory history;
  // Readings at 0..4 s; the read at 2 s failed, the average at 3 s was still unavailable.
  const double readings[] = {10, 20, NoReading, 30, 20};
  const double averages[] = {10, 15, NoReading, NoReading, 20};
  for (int i = 0; i < 5; ++i) history.Add({i * 1000, readings[i], averages[i]});
  const PlotArea area{100, 50, 400, 200};
  const ValueRange range{10, 30};

  const auto runs = PlotRuns(history, Series::Readings, area, range);
  ASSERT_EQ(runs.size(), 2u);
  ASSERT_EQ(runs[0].size(), 2u);
  ASSERT_EQ(runs[1].size(), 2u);
  EXPECT_DOUBLE_EQ(runs[0][0].X, 100);  // the first entry on the left edge
  EXPECT_DOUBLE_EQ(runs[0][0].Y, 250);  // the lowest value at the bottom
  EXPECT_DOUBLE_EQ(runs[1][0].X, 400);
  EXPECT_DOUBLE_EQ(runs[1][0].Y, 50);   // the highest at the top
  EXPECT_DOUBLE_EQ(runs[1][1].X, 500);  // the last on the right edge

  const auto averageRuns = PlotRuns(history, Series::Averages, area, range);
  ASSERT_EQ(averageRuns.size(), 2u);
  EXPECT_EQ(averageRuns[1].size(), 1u);
}

TEST(ReadingHistory, OneEntryOrOneValueSitsInTheMiddle) {
  ReadingHistory history;
  history.Add({5000, 21.0, 21.0});
  const auto runs = PlotRuns(history, Series::Readings, PlotArea{0, 0, 100, 100}, ValueRange{21, 21});
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_DOUBLE_EQ(runs[0][0].X, 50);
  EXPECT_DOUBLE_EQ(runs[0][0].Y, 50);
}

struct MarksCase {
  std::int64_t from, to;
  int most;
  std::int64_t step;
  std::size_t count;
};

TEST(ReadingHistory, TimeMarksAreRoundAndFew) {
  const MarksCase cases[] = {
      {0, 10000, 20, 1000, 11},              // 10 s, room for all
      {500, 10000, 4, 5000, 2},              // 5 s and 10 s
      {0, 3600000, 8, 600000, 7},            // an hour in ten-minute steps
      {1000, 86400000, 6, 21600000, 4},      // a day in six-hour steps
      {0, 0, 5, 1000, 1},
  };
  for (const MarksCase& c : cases) {
    SCOPED_TRACE(c.to);
    const TimeMarks marks = TimeAxisMarks(c.from, c.to, c.most);
    EXPECT_EQ(marks.StepMs, c.step);
    EXPECT_EQ(marks.TimesMs.size(), c.count);
    for (std::int64_t t : marks.TimesMs) {
      EXPECT_EQ(t % marks.StepMs, 0);
      EXPECT_GE(t, c.from);
      EXPECT_LE(t, c.to);
    }
  }
}

}  // namespace
}  // namespace heatview
