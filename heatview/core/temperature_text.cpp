#include "temperature_text.h"

#include "ds18x20.h"

namespace heatview {

std::string FormatTemperature(double value, std::string_view separator) {
  return ds18x20::FixedText(value, 1, separator);
}

}  // namespace heatview
