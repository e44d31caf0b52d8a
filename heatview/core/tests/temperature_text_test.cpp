#include "core/temperature_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

namespace heatview {
namespace {

struct TextCase {
  double value;
  const char* text;  // with '.' as the separator
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.text; }

class FormatTemperatureTest : public ::testing::TestWithParam<TextCase> {};

std::string WithSeparator(std::string text, const std::string& separator) {
  const auto dot = text.find('.');
  return text.replace(dot, 1, separator);
}

TEST_P(FormatTemperatureTest, PointCommaAndWiderSeparator) {
  const TextCase& c = GetParam();
  EXPECT_EQ(FormatTemperature(c.value, "."), c.text);
  EXPECT_EQ(FormatTemperature(c.value, ","), WithSeparator(c.text, ","));
  EXPECT_EQ(FormatTemperature(c.value, "٫"), WithSeparator(c.text, "٫"));
}

INSTANTIATE_TEST_SUITE_P(
    Rounding, FormatTemperatureTest,
    ::testing::Values(
        TextCase{23.5, "23.5"}, TextCase{5.0, "5.0"}, TextCase{-10.5, "-10.5"},
        TextCase{0.0, "0.0"}, TextCase{-100.0, "-100.0"},
        // Exact halves go away from zero, where printf would go to even.
        TextCase{23.25, "23.3"}, TextCase{23.75, "23.8"}, TextCase{-0.25, "-0.3"},
        TextCase{1.25, "1.3"}, TextCase{81.25, "81.3"}, TextCase{-18.75, "-18.8"},
        TextCase{99.97, "100.0"}, TextCase{99.95, "100.0"}, TextCase{100.0, "100.0"},
        // Nearly halves: the double's own digits decide, not a product rounded first.
        TextCase{0.15, "0.1"}, TextCase{0.35, "0.3"}, TextCase{0.05, "0.1"},
        TextCase{0.049999999999999996, "0.0"}, TextCase{-0.15, "-0.1"},
        // Rounds to zero: no sign.
        TextCase{-0.03125, "0.0"}, TextCase{-0.0, "0.0"}, TextCase{-0.0499, "0.0"},
        TextCase{-1e-300, "0.0"}, TextCase{5e-324, "0.0"},
        // Around 2^52, where doubles stop having fractions.
        TextCase{4503599627370495.5, "4503599627370495.5"},
        TextCase{4503599627370496.0, "4503599627370496.0"},
        TextCase{-1e20, "-100000000000000000000.0"}));

TEST(FormatTemperature, HugeValuesKeepEveryDigit) {
  for (double value : {1e300, -1.7976931348623157e308, 0x1p100}) {
    char expected[400];
    // A whole number has nothing to round, so printf's digits are exact here.
    std::snprintf(expected, sizeof expected, "%.1f", value);
    EXPECT_EQ(FormatTemperature(value, "."), expected);
  }
}

}  // namespace
}  // namespace heatview
