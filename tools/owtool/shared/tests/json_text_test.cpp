#include "json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace owtool {
namespace {

// Whatever bytes a port or a name holds, the document stays valid UTF-8 on one line.
TEST(JsonString, EscapesAndReplacesWhatJsonCannotCarry) {
  const struct {
    const char* what;
    std::string in;
    std::string out;
  } cases[] = {
      {"quotes, backslashes, controls", "C:\\ports\\\"odd\"\n\x01\x7F", "\"C:\\\\ports\\\\\\\"odd\\\"\\n\\u0001\\u007F\""},
      {"valid UTF-8 kept", "K\xC3\xBC" "che \xE2\x82\xAC \xF0\x9F\x8C\xA1", "\"K\xC3\xBC" "che \xE2\x82\xAC \xF0\x9F\x8C\xA1\""},
      {"a Latin-1 byte", "/dev/ttyK\xFC" "che", "\"/dev/ttyK\\uFFFDche\""},
      {"a sequence cut short at the end", "a\xE2\x82", "\"a\\uFFFD\\uFFFD\""},
      {"an overlong slash", "\xC0\xAF", "\"\\uFFFD\\uFFFD\""},
      {"a surrogate", "\xED\xA0\x80", "\"\\uFFFD\\uFFFD\\uFFFD\""},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\"\\uFFFD\\uFFFD\\uFFFD\\uFFFD\""},
      {"a lone continuation byte", "\x80x", "\"\\uFFFDx\""},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonString(c.in), c.out) << c.what;
}

}  // namespace
}  // namespace owtool
