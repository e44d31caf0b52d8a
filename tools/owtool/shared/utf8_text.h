// UTF-8 as owtool checks it wherever text from outside (a names file, a port's
// name) goes into a format that must be valid UTF-8: JSON, MQTT, the metrics.
#ifndef OWTOOL_UTF8_TEXT_H
#define OWTOOL_UTF8_TEXT_H

#include <cstddef>
#include <string>

namespace owtool {

// U+FFFD, which stands for each byte that is not part of valid UTF-8.
inline constexpr char kReplacementCharacter[] = "\xEF\xBF\xBD";

// The length of the valid UTF-8 sequence at text[i] (i < text.size()), 0
// when there is none: no overlong forms, no surrogates, nothing above
// U+10FFFF, no sequence cut short by the end of text.
std::size_t Utf8SequenceLength(const std::string& text, std::size_t i);

}  // namespace owtool

#endif
