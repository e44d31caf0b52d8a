#include "segment_display.h"

#include <cstddef>

namespace heatview {

namespace {

constexpr std::uint8_t DigitSegments[10] = {
    SegmentA | SegmentB | SegmentC | SegmentD | SegmentE | SegmentF,             // 0
    SegmentB | SegmentC,                                                         // 1
    SegmentA | SegmentB | SegmentD | SegmentE | SegmentG,                        // 2
    SegmentA | SegmentB | SegmentC | SegmentD | SegmentG,                        // 3
    SegmentB | SegmentC | SegmentF | SegmentG,                                   // 4
    SegmentA | SegmentC | SegmentD | SegmentF | SegmentG,                        // 5
    SegmentA | SegmentC | SegmentD | SegmentE | SegmentF | SegmentG,             // 6
    SegmentA | SegmentB | SegmentC,                                              // 7
    SegmentA | SegmentB | SegmentC | SegmentD | SegmentE | SegmentF | SegmentG,  // 8
    SegmentA | SegmentB | SegmentC | SegmentD | SegmentF | SegmentG,             // 9
};

// Bytes in the UTF-8 sequence that starts with lead, so that a separator or
// a character from another script counts as one character.
std::size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

std::uint8_t CharacterSegments(char character) {
  if (character >= '0' && character <= '9') return DigitSegments[character - '0'];
  if (character == '-') return SegmentG;
  return 0;
}

DisplayLights LayOutDisplayText(std::string_view text, std::string_view separator) {
  DisplayLights digits{};
  int filled = 0;
  bool pointFree = false;  // the last digit filled holds a character and no point yet

  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!separator.empty() && text.compare(pos, separator.size(), separator) == 0) {
      pos += separator.size();
      if (pointFree) {
        digits[filled - 1].Point = true;
        pointFree = false;
        continue;
      }
      // With no character before it, a separator is a digit of its own.
      if (filled == DisplayDigits) break;
      digits[filled++].Point = true;
      continue;
    }
    if (filled == DisplayDigits) break;
    const std::size_t length = SequenceLength(static_cast<unsigned char>(text[pos]));
    digits[filled++].Segments = length == 1 ? CharacterSegments(text[pos]) : 0;
    pointFree = true;
    pos += length;
  }
  return digits;
}

}  // namespace heatview
