/*
 * Checks what ShowTemperature returns for a value: the title, the colour, and the text once
 * LayOutDisplayText has laid it out and ShownDigits has read it back. The table gives each value a
 * fresh DisplayState. The sequences send several values through one state, because whether a value
 * changes anything depends on what went before.
 */
#include "core/temperature_display.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

#include "core/reading.h"
#include "core/segment_display.h"
#include "shown_digits.h"

namespace heatview {
namespace {

struct ShowCase {
  double value;
  const char* separator;
  const char* title;
  const char* digits;  // as ShownDigits writes them
  std::uint32_t colour;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ShowCase; without it a failing case is printed as raw bytes.
void PrintTo(const ShowCase& c, std::ostream* os) { *os << c.value << " with \"" << c.separator << '"'; }

class ShowTemperatureFirstValue : public ::testing::TestWithParam<ShowCase> {};

TEST_P(ShowTemperatureFirstValue, TitleDigitsAndColour) {
  const ShowCase& c = GetParam();
  DisplayState state;
  const auto change = ShowTemperature(state, c.value, c.separator);
  // ASSERT, not EXPECT: the lines below dereference change.
  ASSERT_TRUE(change.has_value());
  EXPECT_EQ(change->Title, c.title);
  // The layout needs the separator the text was made with, to turn it into a digit's point: "23,5"
  // and "23.5" both give " |2|3.|5".
  EXPECT_EQ(ShownDigits(LayOutDisplayText(change->Text, c.separator)), c.digits);
  EXPECT_EQ(change->LitColour, c.colour);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ShowTemperatureFirstValue,
    ::testing::Values(
        ShowCase{23.5, ".", "Температура 23.5°C", " |2|3.|5", clMaroon},
        ShowCase{5.0, ".", "Температура 5.0°C", " | |5.|0", clMaroon},
        ShowCase{23.25, ".", "Температура 23.3°C", " |2|3.|3", clMaroon},
        ShowCase{-0.25, ".", "Температура -0.3°C", " |-|0.|3", clNavy},
        // Reads zero, but the colour follows the value.
        ShowCase{-0.03125, ".", "Температура 0.0°C", " | |0.|0", clNavy},
        ShowCase{-10.5, ".", "Температура -10.5°C", "-|1|0.|5", clNavy},
        ShowCase{99.97, ".", "Температура 100.0°C", "1|0|0.|0", clMaroon},
        ShowCase{100.0, ".", "Температура 100.0°C", "1|0|0.|0", clMaroon},
        ShowCase{100.0625, ".", "Температура: недоступно", "-|-|-|-", clMaroon},
        ShowCase{NoReading, ".", "Температура: недоступно", "-|-|-|-", clMaroon},
        // The title holds all six characters; the display has room for four.
        ShowCase{-100.0, ".", "Температура -100.0°C", "-|1|0|0.", clNavy},
        // A steady 0.0 must be shown: nothing else will replace the dark digits.
        ShowCase{0.0, ".", "Температура 0.0°C", " | |0.|0", clMaroon},
        ShowCase{23.5, ",", "Температура 23,5°C", " |2|3.|5", clMaroon},
        ShowCase{-0.25, ",", "Температура -0,3°C", " |-|0.|3", clNavy}));

// A run of averages through one display state.
class ShowTemperatureSequence : public ::testing::Test {
 protected:
  // The display text after value, "" when nothing changes.
  std::string Show(double value) {
    const auto change = ShowTemperature(state, value, ".");
    if (!change) return "";
    // Set only on a change, so it holds the colour of the last change, dashes included.
    lastColour = change->LitColour;
    return ShownDigits(LayOutDisplayText(change->Text, "."));
  }
  DisplayState state;
  std::uint32_t lastColour = 0;
};

TEST_F(ShowTemperatureSequence, UnchangedValueChangesNothing) {
  EXPECT_EQ(Show(21.0), " |2|1.|0");
  EXPECT_EQ(Show(21.0), "");
  EXPECT_EQ(Show(21.0625), " |2|1.|1");
  EXPECT_EQ(Show(0.0), " | |0.|0");
  EXPECT_EQ(Show(0.0), "");
}

// Dashes on a fresh state are clMaroon in the table above, so clNavy here can only come from the
// -5.0.
TEST_F(ShowTemperatureSequence, DashesKeepTheColourOfTheValueBefore) {
  EXPECT_EQ(Show(-5.0), " |-|5.|0");
  EXPECT_EQ(Show(NoReading), "-|-|-|-");
  EXPECT_EQ(lastColour, clNavy);
}

TEST_F(ShowTemperatureSequence, ValueAfterDashesIsShownEvenIfUnchanged) {
  EXPECT_EQ(Show(20.0), " |2|0.|0");
  EXPECT_EQ(Show(NoReading), "-|-|-|-");
  EXPECT_EQ(Show(NoReading), "");
  EXPECT_EQ(Show(20.0), " |2|0.|0");
  EXPECT_EQ(lastColour, clMaroon);
}

// NaN comes before any value, after a number and after dashes. The 18.0 that follows shows each
// time that the state was left as it was.
TEST_F(ShowTemperatureSequence, NotANumberChangesNothingInAnyPhase) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(Show(nan), "");
  EXPECT_EQ(Show(18.0), " |1|8.|0");
  EXPECT_EQ(Show(nan), "");
  EXPECT_EQ(Show(18.0), "");
  EXPECT_EQ(Show(200.0), "-|-|-|-");
  EXPECT_EQ(Show(nan), "");
  EXPECT_EQ(Show(18.0), " |1|8.|0");
}

// The 3.0 in between is needed: dashes after dashes change nothing, and Show would return "".
TEST_F(ShowTemperatureSequence, InfinitiesAreUnavailable) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(Show(-inf), "-|-|-|-");
  EXPECT_EQ(Show(3.0), " | |3.|0");
  EXPECT_EQ(Show(inf), "-|-|-|-");
}

}  // namespace
}  // namespace heatview
