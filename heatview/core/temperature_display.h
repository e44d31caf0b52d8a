// What the display and the taskbar title show for each new average.
#ifndef HEATVIEW_CORE_TEMPERATURE_DISPLAY_H
#define HEATVIEW_CORE_TEMPERATURE_DISPLAY_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace heatview {

// Lit colours as 0xRRGGBB.
inline constexpr std::uint32_t clMaroon = 0x800000;  // zero and above
inline constexpr std::uint32_t clNavy = 0x000080;    // below zero

// Above this an average is shown as unavailable: no DS18x20 reads that high,
// and every average that holds a NoReading lands there.
inline constexpr double HighestShown = 100.0;

// Texts in UTF-8.
inline constexpr std::string_view UnavailableText = "----";
inline constexpr std::string_view UnavailableTitle = "Температура: недоступно";
inline constexpr std::string_view TitlePrefix = "Температура ";
inline constexpr std::string_view TitleSuffix = "°C";

enum class DisplayPhase {
  NothingShown,  // four dark digits and the default title
  Showing,       // FLastShown is on screen
  Unavailable,   // "----" and the unavailable title
};

struct DisplayState {
  DisplayPhase Phase = DisplayPhase::NothingShown;
  double FLastShown = 0.0;            // meaningful once a value was shown
  std::uint32_t LitColour = clMaroon;
};

struct DisplayChange {
  std::string Text;  // for LayOutDisplayText; right-aligned on the four digits
  std::uint32_t LitColour;
  std::string Title;
};

// Advances state by one average and says what to put on screen, or nothing
// when the screen already shows it. The first value is shown whatever it is,
// and so is the first one after the unavailable texts. A value that is not a
// number changes nothing; minus infinity, which has no text, is unavailable.
// separator is the locale's decimal separator in UTF-8.
std::optional<DisplayChange> ShowTemperature(DisplayState& state, double value,
                                             std::string_view separator);

}  // namespace heatview

#endif
