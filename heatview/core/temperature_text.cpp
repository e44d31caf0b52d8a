#include "temperature_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace heatview {

namespace {

// From 2^52 up every double is a whole number.
constexpr double FirstWholeOnly = 4503599627370496.0;
constexpr int MantissaBits = 53;

// |value| in tenths, rounded half away from zero, for |value| < 2^52.
// The double is taken as m / 2^shift with m an integer of 53 bits, so that the
// remainder can be compared with the half exactly: scaling by 10 in floating
// point would round first (0.15 * 10 gives exactly 1.5, though 0.15 is below it).
std::uint64_t RoundedTenths(double magnitude) {
  int exponent = 0;
  const double fraction = std::frexp(magnitude, &exponent);
  const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, MantissaBits));
  const int shift = MantissaBits - exponent;  // >= 1 below 2^52
  // 10 * mantissa < 2^57, so beyond that shift the value is under half a tenth.
  if (shift > 57) return 0;
  const std::uint64_t scaled = 10 * mantissa;
  const std::uint64_t half = std::uint64_t{1} << (shift - 1);
  const std::uint64_t tenths = scaled >> shift;
  const std::uint64_t remainder = scaled & ((half << 1) - 1);
  return remainder >= half ? tenths + 1 : tenths;
}

}  // namespace

std::string FormatTemperature(double value, std::string_view separator) {
  const double magnitude = std::fabs(value);
  std::string whole;
  char tenth = '0';
  bool roundsToZero = false;

  if (magnitude >= FirstWholeOnly) {
    // Up to 309 digits; to_chars writes them exactly, with no rounding to do.
    char digits[320];
    const auto written =
        std::to_chars(digits, digits + sizeof digits, magnitude, std::chars_format::fixed, 0);
    whole.assign(digits, written.ptr);
  } else {
    const std::uint64_t tenths = RoundedTenths(magnitude);
    whole = std::to_string(tenths / 10);
    tenth = static_cast<char>('0' + tenths % 10);
    roundsToZero = tenths == 0;
  }

  std::string text;
  if (value < 0 && !roundsToZero) text += '-';
  text += whole;
  text += separator;
  text += tenth;
  return text;
}

}  // namespace heatview
