#include "core/reading_average.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/reading.h"
#include "core/segment_display.h"
#include "core/temperature_display.h"
#include "shown_digits.h"

namespace heatview {
namespace {

std::vector<double> Repeat(double value, int times) { return std::vector<double>(times, value); }

std::vector<double> Join(std::initializer_list<std::vector<double>> parts) {
  std::vector<double> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct AverageCase {
  const char* name;
  std::vector<double> reads;
  double average;  // after the last read
};

void PrintTo(const AverageCase& c, std::ostream* os) { *os << c.name; }

class AverageReadingTest : public ::testing::TestWithParam<AverageCase> {};

TEST_P(AverageReadingTest, LastAverage) {
  AverageState state;
  double average = 0.0;
  for (double read : GetParam().reads) average = AverageReading(state, read);
  EXPECT_DOUBLE_EQ(average, GetParam().average);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, AverageReadingTest,
    ::testing::Values(
        AverageCase{"FirstReadIsItsOwnMean", {20.0}, 20.0},
        AverageCase{"MeanOfFewerThanSixteen", {10.0, 20.0}, 15.0},
        AverageCase{"SignsCancel", {-0.5, 0.5}, 0.0},
        AverageCase{"FailedReadIsNoReading", {20.0, NoReading}, NoReading},
        AverageCase{"FailedReadCarriesNoWeightAfterwards", {20.0, NoReading, 22.0}, 21.0},
        AverageCase{"OnlyFailuresBefore", Join({Repeat(NoReading, 16), {25.0}}), 25.0},
        // The 17th read overwrites the first.
        AverageCase{"SeventeenthReplacesFirst", Join({{90.0}, Repeat(10.0, 15), {30.0}}), 11.25},
        AverageCase{"OldReadsLeaveTheRing", Join({Repeat(10.0, 16), Repeat(30.0, 16)}), 30.0},
        // A failed read still takes a slot: it pushes the oldest read out.
        AverageCase{"FailedReadTakesASlot", Join({{90.0}, Repeat(10.0, 14), {NoReading, 10.0}}), 10.0}),
    [](const ::testing::TestParamInfo<AverageCase>& info) { return std::string(info.param.name); });

TEST(HandOverReading, FirstReadOfARunIsDroppedNotAveraged) {
  for (double first : {99.0, NoReading}) {
    WorkerState state;
    EXPECT_EQ(HandOverReading(state, first), std::nullopt);
    EXPECT_EQ(HandOverReading(state, 20.0), std::optional<double>(20.0));
    EXPECT_EQ(HandOverReading(state, 22.0), std::optional<double>(21.0));
  }
}

// Reads through the worker's decisions to the display: the texts put on screen,
// one entry per cycle ("" when the screen stays as it is, "dropped" when the
// cycle hands nothing over).
std::vector<std::string> Screen(const std::vector<double>& reads) {
  WorkerState worker;
  DisplayState display;
  std::vector<std::string> shown;
  for (double read : reads) {
    const auto average = HandOverReading(worker, read);
    if (!average) {
      shown.push_back("dropped");
      continue;
    }
    const auto change = ShowTemperature(display, *average, ".");
    shown.push_back(change ? ShownDigits(LayOutDisplayText(change->Text, ".")) : "");
  }
  return shown;
}

TEST(WorkerToDisplay, SteadyTemperatureShowsFromTheFirstAverage) {
  const std::vector<std::string> expected = {"dropped", " |2|0.|0", "", "", ""};
  EXPECT_EQ(Screen({85.0, 20.0, 20.0, 20.0, 20.0}), expected);
}

TEST(WorkerToDisplay, OneFailedReadShowsDashesForOneCycle) {
  const std::vector<std::string> expected = {"dropped", " |2|0.|0", "", "-|-|-|-", " |2|0.|0", ""};
  EXPECT_EQ(Screen({20.0, 20.0, 20.0, NoReading, 20.0, 20.0}), expected);
}

TEST(WorkerToDisplay, NoSensorShowsOnlyDashes) {
  const std::vector<std::string> expected = {"dropped", "-|-|-|-", "", ""};
  EXPECT_EQ(Screen(Repeat(NoReading, 4)), expected);
}

}  // namespace
}  // namespace heatview
