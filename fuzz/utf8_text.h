// A second, independent reading of UTF-8 for the fuzz targets, by the
// well-formed byte sequences of RFC 3629 (its table 3-7 in the Unicode
// standard): what the names file accepts is checked against it, not against
// its own decoder.
#ifndef WIRELINK_FUZZ_UTF8_TEXT_H
#define WIRELINK_FUZZ_UTF8_TEXT_H

#include <cstddef>
#include <string>
#include <vector>

namespace fuzz {

// The code points of text, or false when it is not well-formed UTF-8.
inline bool CodePoints(const std::string& text, std::vector<char32_t>* points) {
  const auto in = [](unsigned char byte, unsigned low, unsigned high) { return byte >= low && byte <= high; };
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
    const unsigned char b0 = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    if (b0 <= 0x7F) {
      length = 1;
    } else if (in(b0, 0xC2, 0xDF) && in(b(1), 0x80, 0xBF)) {
      length = 2;
    } else if (((b0 == 0xE0 && in(b(1), 0xA0, 0xBF)) || (in(b0, 0xE1, 0xEC) && in(b(1), 0x80, 0xBF)) ||
                (b0 == 0xED && in(b(1), 0x80, 0x9F)) || (in(b0, 0xEE, 0xEF) && in(b(1), 0x80, 0xBF))) &&
               in(b(2), 0x80, 0xBF)) {
      length = 3;
    } else if (((b0 == 0xF0 && in(b(1), 0x90, 0xBF)) || (in(b0, 0xF1, 0xF3) && in(b(1), 0x80, 0xBF)) ||
                (b0 == 0xF4 && in(b(1), 0x80, 0x8F))) &&
               in(b(2), 0x80, 0xBF) && in(b(3), 0x80, 0xBF)) {
      length = 4;
    } else {
      return false;
    }
    static const unsigned kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t point = b0 & kLeadMask[length];
    for (std::size_t k = 1; k < length; ++k) point = point << 6 | (b(k) & 0x3F);
    points->push_back(point);
    i += length;
  }
  return true;
}

}  // namespace fuzz

#endif
