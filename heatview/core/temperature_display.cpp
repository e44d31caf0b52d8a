#include "temperature_display.h"

#include <cmath>
#include <cstddef>
#include <utility>

#include "segment_display.h"
#include "temperature_text.h"

namespace heatview {

namespace {

std::size_t CharacterCount(std::string_view utf8) {
  std::size_t count = 0;
  for (char byte : utf8) {
    if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace

std::optional<DisplayChange> ShowTemperature(DisplayState& state, double value,
                                             std::string_view separator) {
  if (std::isnan(value)) return std::nullopt;

  if (value > HighestShown || std::isinf(value)) {
    if (state.Phase == DisplayPhase::Unavailable) return std::nullopt;
    // FLastShown stays: the dashes keep the colour of the value before them.
    state.Phase = DisplayPhase::Unavailable;
    return DisplayChange{std::string(UnavailableText), state.LitColour,
                         std::string(UnavailableTitle)};
  }

  if (state.Phase == DisplayPhase::Showing && value == state.FLastShown) return std::nullopt;

  state.Phase = DisplayPhase::Showing;
  state.FLastShown = value;
  // The colour follows the value, not its text: -0.03 reads 0.0 but is below zero.
  state.LitColour = value >= 0 ? clMaroon : clNavy;

  const std::string text = FormatTemperature(value, separator);
  std::string title;
  title.append(TitlePrefix).append(text).append(TitleSuffix);

  // Blanks in front until the text is one character longer than the display:
  // the separator takes no digit, so one to three whole digits end up right-aligned.
  std::string shown = text;
  const std::size_t length = CharacterCount(text);
  const std::size_t wanted = DisplayDigits + 1;
  if (length < wanted) shown.insert(0, wanted - length, ' ');

  return DisplayChange{std::move(shown), state.LitColour, std::move(title)};
}

}  // namespace heatview
