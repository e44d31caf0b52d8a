// The names file's parser over any text, as owtool and heatview read it.
//
// Input: the whole input is the file's text.
//
// Checks: a text accepted gives every line's code a name that is valid
// UTF-8 (read by fuzz/utf8_text.h, not by the parser's own decoder) with no
// C0, DEL, C1 or bidirectional control, at most 64 bytes, no blank at
// either end, not itself a ROM code, and found again by RomOf; a text refused
// says "names:LINE: " with a line the text has.
#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "names.h"
#include "utf8_text.h"

namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool Control(char32_t point) {
  return point < 0x20 || (point >= 0x7F && point <= 0x9F) || point == 0x061C || point == 0x200E ||
         point == 0x200F || (point >= 0x202A && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069);
}

void CheckName(const std::string& name, const onewire::RomCode& rom, const onewire::SensorNames& names) {
  FUZZ_CHECK(!name.empty() && name.size() <= 64, "a name of %zu bytes", name.size());
  FUZZ_CHECK(!Blank(name.front()) && !Blank(name.back()), "the name '%s' keeps a blank at an end", name.c_str());
  std::vector<char32_t> points;
  FUZZ_CHECK(fuzz::CodePoints(name, &points), "the name '%s' is not valid UTF-8", name.c_str());
  for (char32_t point : points) {
    FUZZ_CHECK(!Control(point), "the name '%s' holds U+%04X", name.c_str(), static_cast<unsigned>(point));
  }
  FUZZ_CHECK(!onewire::ParseRomText(name), "the name '%s' reads as a ROM code", name.c_str());
  FUZZ_CHECK(names.RomOf(name) == rom, "the name '%s' is not found again", name.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  onewire::SensorNames names;
  const std::string error = onewire::ParseNames(text, "names", &names);

  const bool marked = text.rfind("\xEF\xBB\xBF", 0) == 0;
  std::istringstream lines(marked ? text.substr(3) : text);
  std::size_t count = 0;
  for (std::string line; std::getline(lines, line);) {
    ++count;
    if (!error.empty()) continue;
    const auto first = std::find_if_not(line.begin(), line.end(), Blank);
    if (first == line.end() || *first == '#') continue;
    const std::string word(first, std::find_if(first, line.end(), Blank));
    const auto rom = onewire::ParseRomText(word);
    FUZZ_CHECK(rom.has_value(), "line %zu's '%s' was taken for a code", count, word.c_str());
    FUZZ_CHECK(onewire::RomCrcHolds(*rom) && (*rom)[0] != 0, "line %zu's code fails its CRC", count);
    const std::string* name = names.NameOf(*rom);
    FUZZ_CHECK(name != nullptr, "line %zu's code has no name", count);
    CheckName(*name, *rom, names);
  }
  if (!error.empty()) {
    const std::string head = "names:";
    FUZZ_CHECK(error.rfind(head, 0) == 0, "an error without FILE:LINE: %s", error.c_str());
    const std::size_t colon = error.find(": ", head.size());
    FUZZ_CHECK(colon != std::string::npos, "an error without its line: %s", error.c_str());
    const std::string number = error.substr(head.size(), colon - head.size());
    FUZZ_CHECK(!number.empty() && number.find_first_not_of("0123456789") == std::string::npos,
               "an error whose line is no number: %s", error.c_str());
    const unsigned long at = std::stoul(number);
    FUZZ_CHECK(at >= 1 && at <= count, "an error on line %lu of %zu", at, count);
    FUZZ_CHECK(error.size() > colon + 2, "an error that says nothing: %s", error.c_str());
  }
  return 0;
}
