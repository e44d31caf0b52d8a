// A temperature as text with one decimal.
#ifndef HEATVIEW_CORE_TEMPERATURE_TEXT_H
#define HEATVIEW_CORE_TEMPERATURE_TEXT_H

#include <string>
#include <string_view>

namespace heatview {

// Fixed notation with one decimal and the given decimal separator (UTF-8), as
// "%3.1f" writes it, except that rounding is to the nearest tenth of the
// double's exact value with exact halves away from zero (23.25 -> "23.3",
// -0.25 -> "-0.3"), and a value that rounds to zero carries no sign.
// value must be finite.
std::string FormatTemperature(double value, std::string_view separator);

}  // namespace heatview

#endif
