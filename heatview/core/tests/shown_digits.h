// The display's digits read back as text, so that expectations read like the
// display: each digit as the character whose segments it lights (blank when
// dark, '?' for a pattern no character has), '.' after it when its point is
// lit, '|' between digits.
#ifndef HEATVIEW_CORE_TESTS_SHOWN_DIGITS_H
#define HEATVIEW_CORE_TESTS_SHOWN_DIGITS_H

#include <string>

#include "core/segment_display.h"

namespace heatview {

inline std::string ShownDigits(const DisplayLights& digits) {
  const std::string known = "0123456789-";
  std::string out;
  for (int i = 0; i < DisplayDigits; ++i) {
    if (i > 0) out += '|';
    char c = digits[i].Segments == 0 ? ' ' : '?';
    for (char k : known) {
      if (digits[i].Segments != 0 && CharacterSegments(k) == digits[i].Segments) c = k;
    }
    out += c;
    if (digits[i].Point) out += '.';
  }
  return out;
}

}  // namespace heatview

#endif
