// heatview's display decisions: any double (NaN, infinities, huge, tiny,
// negative zero), alone or as the worker's moving average, through
// ShowTemperature with a point, a comma or a two-byte separator; and any text
// laid onto the four digits.
//
// Input, front to back:
//   mode byte: bits 0-1 what runs (0 values, 1 text layout, 2 readings through
//              the average, 3 values again), bits 2-3 the separator
//              ("." "," U+066B ".")
//   values:    per step a tag byte, then: 0 eight bytes of a double,
//              1 the previous value again, 2 a 16-bit count of 1/256 degree,
//              3 an index byte into kEdgeValues
//   text:      a separator length byte (0..3) and its bytes, then the text
//   readings:  per step a tag byte, then: 0 nothing (a failed read),
//              1 a 16-bit count of 1/16 degree, 2 eight bytes of a double,
//              3 the previous reading again
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/reading.h"
#include "core/reading_average.h"
#include "core/segment_display.h"
#include "core/temperature_display.h"
#include "fuzz_input.h"

namespace {

using fuzz::FuzzInput;
using heatview::DisplayChange;
using heatview::DisplayLights;
using heatview::DisplayPhase;
using heatview::DisplayState;

constexpr int kMaxSteps = 64;
constexpr int kDigits = 4;
constexpr std::string_view kSeparators[4] = {".", ",", "\xD9\xAB", "."};

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kEdgeValues[] = {
    std::numeric_limits<double>::quiet_NaN(),
    kInf,
    -kInf,
    0.0,
    -0.0,
    100.0,
    std::nextafter(100.0, kInf),
    std::nextafter(100.0, 0.0),
    99.95,
    99.94999999999999,
    -99.95,
    -99.94999999999999,
    -100.0,
    -999.95,
    -999.94999999999999,
    -1000.0,
    0.05,
    0.15,
    0.25,
    -0.25,
    -0.03125,
    -0.05,
    23.25,
    23.75,
    std::numeric_limits<double>::max(),
    -std::numeric_limits<double>::max(),
    std::numeric_limits<double>::min(),
    -std::numeric_limits<double>::min(),
    std::numeric_limits<double>::denorm_min(),
    -std::numeric_limits<double>::denorm_min(),
    4503599627370496.0,             // 2^52: from here on every double is whole
    -4503599627370496.0,
    4503599627370495.5,
    -4503599627370495.5,
    -2251799813685247.75,
    -1e300,
    85.0,
    1000.0,
};
constexpr std::size_t kEdgeCount = sizeof kEdgeValues / sizeof kEdgeValues[0];

// The segments of each character, A (bit 0) to G (bit 6), as the display's
// maker draws them: kept here apart from the program's table.
std::uint8_t Segments(char c) {
  switch (c) {
    case '0': return 0x3F;
    case '1': return 0x06;
    case '2': return 0x5B;
    case '3': return 0x4F;
    case '4': return 0x66;
    case '5': return 0x6D;
    case '6': return 0x7D;
    case '7': return 0x07;
    case '8': return 0x7F;
    case '9': return 0x6F;
    case '-': return 0x40;
    default: return 0x00;
  }
}

bool ValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length;
    std::uint32_t code;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    const std::uint32_t lowest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// The value with one decimal, worked on its exact decimal expansion, which
// printf writes in full when asked for enough places (1074 at most).
std::string ExpectedText(double value, std::string_view separator) {
  static char exact[1500];
  std::snprintf(exact, sizeof exact, "%.1080f", std::fabs(value));
  std::string digits(exact);
  const std::size_t point = digits.find('.');
  // Whole part and the tenths digit, then an exact half or more rounds up.
  std::string kept = digits.substr(0, point) + digits[point + 1];
  if (digits[point + 2] >= '5') {
    std::size_t i = kept.size();
    while (i > 0 && kept[i - 1] == '9') kept[--i] = '0';
    if (i == 0) {
      kept.insert(kept.begin(), '1');
    } else {
      ++kept[i - 1];
    }
  }
  const bool zero = kept.find_first_not_of('0') == std::string::npos;
  std::string text = (value < 0 && !zero) ? "-" : "";
  text += kept.substr(0, kept.size() - 1);
  text += separator;
  text += kept.back();
  return text;
}

// Characters of a formatted text, the separator counted as one.
struct Characters {
  std::string plain;      // every character but the separator
  std::size_t separators = 0;
  std::size_t before = 0;  // characters ahead of the (first) separator
};

Characters Split(std::string_view text, std::string_view separator) {
  Characters c;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text.compare(pos, separator.size(), separator) == 0) {
      if (c.separators++ == 0) c.before = c.plain.size();
      pos += separator.size();
    } else {
      c.plain += text[pos++];
    }
  }
  return c;
}

void CheckLayout(const DisplayLights& lights, std::string_view shown, std::string_view separator) {
  const Characters c = Split(shown, separator);
  for (int i = 0; i < kDigits; ++i) {
    const std::uint8_t segments = i < static_cast<int>(c.plain.size()) ? Segments(c.plain[i]) : 0;
    const bool point = c.separators == 1 && static_cast<int>(c.before) == i + 1;
    FUZZ_CHECK(lights[i].Segments == segments, "'%.*s': digit %d lights 0x%02X, not 0x%02X",
               static_cast<int>(shown.size()), shown.data(), i, lights[i].Segments, segments);
    FUZZ_CHECK(lights[i].Point == point, "'%.*s': digit %d point %s", static_cast<int>(shown.size()), shown.data(),
               i, point ? "dark" : "lit");
  }
}

bool SameState(const DisplayState& a, const DisplayState& b) {
  return a.Phase == b.Phase && a.LitColour == b.LitColour &&
         std::memcmp(&a.FLastShown, &b.FLastShown, sizeof(double)) == 0;
}

class DisplayCheck {
 public:
  explicit DisplayCheck(std::string_view separator) : separator_(separator) {}

  void Show(double value) {
    const DisplayState before = state_;
    const std::optional<DisplayChange> change = heatview::ShowTemperature(state_, value, separator_);

    if (std::isnan(value)) {
      FUZZ_CHECK(!change && SameState(before, state_), "NaN changed the display");
      return;
    }
    if (value > heatview::HighestShown || std::isinf(value)) {
      if (before.Phase == DisplayPhase::Unavailable) {
        FUZZ_CHECK(!change && SameState(before, state_), "%.17g: the unavailable texts were set again", value);
        return;
      }
      FUZZ_CHECK(change.has_value(), "%.17g: the unavailable texts were not set", value);
      FUZZ_CHECK(change->Text == "----", "%.17g: unavailable shows '%s'", value, change->Text.c_str());
      FUZZ_CHECK(change->Title == "Температура: недоступно", "%.17g: unavailable title '%s'", value,
                 change->Title.c_str());
      FUZZ_CHECK(change->LitColour == before.LitColour && state_.LitColour == before.LitColour,
                 "%.17g: the dashes changed the lit colour", value);
      FUZZ_CHECK(std::memcmp(&state_.FLastShown, &before.FLastShown, sizeof(double)) == 0,
                 "%.17g: the unavailable branch changed FLastShown", value);
      FUZZ_CHECK(state_.Phase == DisplayPhase::Unavailable, "%.17g: not in the unavailable state", value);
      CheckLayout(heatview::LayOutDisplayText(change->Text, separator_), "----", separator_);
      return;
    }
    if (before.Phase == DisplayPhase::Showing && value == before.FLastShown) {
      FUZZ_CHECK(!change && SameState(before, state_), "%.17g: the value on screen was shown again", value);
      return;
    }

    FUZZ_CHECK(change.has_value(), "%.17g: a new value was not shown", value);
    FUZZ_CHECK(state_.Phase == DisplayPhase::Showing, "%.17g: not in the showing state", value);
    FUZZ_CHECK(std::memcmp(&state_.FLastShown, &value, sizeof(double)) == 0, "%.17g: FLastShown is %.17g", value,
               state_.FLastShown);
    const std::uint32_t colour = value >= 0 ? heatview::clMaroon : heatview::clNavy;
    FUZZ_CHECK(change->LitColour == colour && state_.LitColour == colour, "%.17g: lit colour 0x%06X", value,
               change->LitColour);

    const std::string text = ExpectedText(value, separator_);
    const std::string title = "Температура " + text + "°C";
    FUZZ_CHECK(change->Title == title, "%.17g: title '%s', expected '%s'", value, change->Title.c_str(),
               title.c_str());
    FUZZ_CHECK(ValidUtf8(change->Title), "%.17g: the title is no valid UTF-8", value);
    FUZZ_CHECK(ValidUtf8(change->Text), "%.17g: the text is no valid UTF-8", value);

    // Blanks in front until the text is one character longer than the four
    // digits, the separator being the character that takes no digit.
    const Characters formatted = Split(text, separator_);
    const std::size_t length = formatted.plain.size() + formatted.separators;
    const std::string shown = (length < kDigits + 1 ? std::string(kDigits + 1 - length, ' ') : "") + text;
    FUZZ_CHECK(change->Text == shown, "%.17g: display text '%s', expected '%s'", value, change->Text.c_str(),
               shown.c_str());

    const Characters c = Split(change->Text, separator_);
    FUZZ_CHECK(c.separators == 1, "%.17g: '%s' holds %zu separators", value, change->Text.c_str(), c.separators);
    if (formatted.plain.size() <= kDigits) {
      // Up to three whole digits and a sign fit: all of it is on the display,
      // right-aligned, with the point lit on the units digit.
      FUZZ_CHECK(c.plain.size() == kDigits && c.before == kDigits - 1,
                 "%.17g: '%s' is not four characters with the separator before the last", value,
                 change->Text.c_str());
    }
    CheckLayout(heatview::LayOutDisplayText(change->Text, separator_), change->Text, separator_);
  }

 private:
  std::string_view separator_;
  DisplayState state_;
};

void RunValues(FuzzInput& in, std::string_view separator) {
  DisplayCheck display(separator);
  double previous = 0.0;
  for (int n = 0; n < kMaxSteps && !in.Empty(); ++n) {
    double value = previous;
    switch (in.Byte() % 4) {
      case 0: value = in.Double(); break;
      case 1: break;
      case 2: value = static_cast<std::int16_t>(in.U16()) / 256.0; break;
      default: value = kEdgeValues[in.Byte() % kEdgeCount]; break;
    }
    display.Show(value);
    previous = value;
  }
}

void RunLayout(FuzzInput& in) {
  std::string separator;
  const int separatorLength = in.Byte() % 4;
  for (int i = 0; i < separatorLength; ++i) separator += static_cast<char>(in.Byte());
  std::string text;
  while (!in.Empty()) text += static_cast<char>(in.Byte());

  const DisplayLights lights = heatview::LayOutDisplayText(text, separator);
  for (int i = 0; i < kDigits; ++i) {
    FUZZ_CHECK((lights[i].Segments & 0x80) == 0, "digit %d lights segment bit 7", i);
  }
  // Plain ASCII without the separator: one character to a digit, no point.
  bool plain = separator.empty() || text.find(separator) == std::string::npos;
  for (char ch : text) plain = plain && static_cast<unsigned char>(ch) < 0x80;
  if (plain) {
    for (int i = 0; i < kDigits; ++i) {
      const std::uint8_t segments = i < static_cast<int>(text.size()) ? Segments(text[i]) : 0;
      FUZZ_CHECK(lights[i].Segments == segments && !lights[i].Point, "digit %d of a plain text is wrong", i);
    }
  }
}

// The worker's path: every read (the first of a run dropped) into the ring,
// its mean to the display.
void RunReadings(FuzzInput& in, std::string_view separator) {
  DisplayCheck display(separator);
  heatview::WorkerState worker;
  double ring[heatview::ReadingRingSize];
  for (double& slot : ring) slot = heatview::NoReading;
  int next = 0;
  bool first = true;
  double previous = heatview::NoReading;

  for (int n = 0; n < kMaxSteps && !in.Empty(); ++n) {
    double reading = previous;
    switch (in.Byte() % 4) {
      case 0: reading = heatview::NoReading; break;
      case 1: reading = static_cast<std::int16_t>(in.U16()) / 16.0; break;
      case 2: reading = in.Double(); break;
      default: break;
    }
    previous = reading;

    const std::optional<double> handed = heatview::HandOverReading(worker, reading);
    if (first) {
      FUZZ_CHECK(!handed, "the first reading of a run reached the display");
      first = false;
      continue;
    }
    FUZZ_CHECK(handed.has_value(), "a reading after the first did not reach the display");

    ring[next] = reading;
    next = (next + 1) % heatview::ReadingRingSize;
    if (reading == heatview::NoReading) {
      FUZZ_CHECK(*handed == heatview::NoReading, "a failed read averaged to %.17g", *handed);
    } else {
      double sum = 0.0;
      int count = 0;
      double lowest = kInf;
      double highest = -kInf;
      bool sensorLike = true;  // multiples of 1/16 that a scratchpad can give: sums are exact
      for (double slot : ring) {
        if (slot == heatview::NoReading) continue;
        sum += slot;
        ++count;
        lowest = std::fmin(lowest, slot);
        highest = std::fmax(highest, slot);
        sensorLike = sensorLike && std::fabs(slot) <= 20000.0 && std::floor(slot * 16.0) == slot * 16.0;
      }
      const double mean = sum / count;
      FUZZ_CHECK((std::isnan(mean) && std::isnan(*handed)) || mean == *handed,
                 "the average is %.17g, the mean of the ring %.17g", *handed, mean);
      if (sensorLike) {
        FUZZ_CHECK(*handed >= lowest && *handed <= highest, "the average %.17g is outside %.17g..%.17g", *handed,
                   lowest, highest);
      }
    }
    display.Show(*handed);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const std::uint8_t mode = in.Byte();
  const std::string_view separator = kSeparators[(mode >> 2) & 3];
  switch (mode & 3) {
    case 1: RunLayout(in); break;
    case 2: RunReadings(in, separator); break;
    default: RunValues(in, separator); break;
  }
  return 0;
}
