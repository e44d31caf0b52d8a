#include "names.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "ds18x20.h"
#include "families.h"
#include "small_file.h"

namespace onewire {
namespace {

constexpr std::size_t kLongestName = 64;  // a name is a label, not a note
// The byte-order mark some editors put before the first line.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string Trimmed(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && Blank(text[begin])) ++begin;
  while (end > begin && Blank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// The code point of the UTF-8 sequence at text[*at], which moves *at past
// it; nothing for a byte that starts no valid sequence, an overlong form, a
// surrogate or a value beyond U+10FFFF.
std::optional<char32_t> NextCodePoint(const std::string& text, std::size_t* at) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(*at);
  std::size_t length = 0;
  char32_t point = 0;
  char32_t lowest = 0;
  if (lead < 0x80) {
    ++*at;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, point = lead & 0x1F, lowest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, point = lead & 0x0F, lowest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, point = lead & 0x07, lowest = 0x10000;
  } else {
    return std::nullopt;
  }
  if (*at + length > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(*at + i) & 0xC0) != 0x80) return std::nullopt;
    point = point << 6 | (byte(*at + i) & 0x3F);
  }
  if (point < lowest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return std::nullopt;
  *at += length;
  return point;
}

// C0 and C1 controls and DEL garble a terminal; the bidirectional controls
// (Unicode's Bidi_Control) make a name show as other text than it holds.
bool ControlCodePoint(char32_t point) {
  return point < 0x20 || (point >= 0x7F && point <= 0x9F) || point == 0x061C || point == 0x200E || point == 0x200F ||
         (point >= 0x202A && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069);
}

std::string CodePointText(char32_t point) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(point));
  return text;
}

// A name must not read as a ROM code, or --sensor could not tell the two
// apart; it goes to terminals, JSON, MQTT and Prometheus, which all take
// UTF-8 text, and a control character would garble what shows it.
std::string NameProblem(const std::string& name) {
  if (name.empty()) return "a ROM code needs a name after it";
  if (name.size() > kLongestName) return "the name is longer than " + std::to_string(kLongestName) + " bytes";
  for (std::size_t at = 0; at < name.size();) {
    const std::optional<char32_t> point = NextCodePoint(name, &at);
    if (!point) return "the name is not valid UTF-8 text";
    if (ControlCodePoint(*point)) return "the name holds a control character (" + CodePointText(*point) + ")";
  }
  if (ParseRomText(name)) return "the name '" + name + "' reads as a ROM code";
  return "";
}

}  // namespace

const std::string* SensorNames::NameOf(const RomCode& rom) const {
  for (const auto& [code, name] : entries_) {
    if (code == rom) return &name;
  }
  return nullptr;
}

std::optional<RomCode> SensorNames::RomOf(const std::string& name) const {
  for (const auto& [code, entry] : entries_) {
    if (entry == name) return code;
  }
  return std::nullopt;
}

std::string SensorNames::Add(const RomCode& rom, const std::string& name) {
  if (const std::string* taken = NameOf(rom)) return RomText(rom) + " is named '" + *taken + "' already";
  if (RomOf(name)) return "the name '" + name + "' is given to " + RomText(*RomOf(name)) + " already";
  entries_.emplace_back(rom, name);
  return "";
}

std::string ParseNames(const std::string& text, const std::string& fileName, SensorNames* names) {
  const bool marked = text.rfind(kByteOrderMark, 0) == 0;
  std::istringstream lines(marked ? text.substr(sizeof kByteOrderMark - 1) : text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    const std::string where = fileName + ":" + std::to_string(number) + ": ";
    const std::string content = Trimmed(line);
    if (content.empty() || content[0] == '#') continue;
    std::size_t split = 0;
    while (split < content.size() && !Blank(content[split])) ++split;
    const std::string romText = content.substr(0, split);
    const std::optional<RomCode> rom = ParseRomText(romText);
    if (!rom) {
      return where + "'" + romText +
             "' is no ROM code (16 hex digits with a valid CRC byte, or the forms 28.A1B2C3D4E5F6 and "
             "28-f6e5d4c3b2a1)";
    }
    const std::string name = Trimmed(content.substr(split));
    if (const std::string problem = NameProblem(name); !problem.empty()) return where + problem;
    if (const std::string problem = names->Add(*rom, name); !problem.empty()) return where + problem;
  }
  return "";
}

std::string DefaultNamesPath(const char* xdgConfigHome, const char* home) {
  // XDG base directories: a relative XDG_CONFIG_HOME is invalid and ignored.
  if (xdgConfigHome != nullptr && xdgConfigHome[0] == '/') return std::string(xdgConfigHome) + "/owtool/names";
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/.config/owtool/names";
  return "";
}

std::string LoadNames(const std::string& path, bool mustExist, SensorNames* names) {
  const SmallFile file = ReadSmallFile(path, kLargestNamesFile);
  if (file.trouble == FileTrouble::Missing && !mustExist) return "";
  if (file.trouble != FileTrouble::None) return SmallFileProblem(file, "names file", path, kLargestNamesFile);
  return ParseNames(file.text, path, names);
}

std::string ResolveSensors(const std::vector<std::string>& values, const SensorNames& names,
                           std::vector<RomCode>* sensors) {
  for (const std::string& value : values) {
    std::optional<RomCode> rom = ParseRomText(value);
    if (!rom) rom = names.RomOf(value);
    if (!rom) {
      return "'" + value + "' is neither a ROM code (16 hex digits with a valid CRC byte) nor a name in the names file";
    }
    if (!ds18x20::LayoutOfFamily((*rom)[0])) {
      const char* family = FamilyName((*rom)[0]);
      return "'" + value + "' is " + (family != nullptr ? std::string("a ") + family : "a device of an unknown family") +
             ", not a DS18x20 temperature sensor";
    }
    if (std::find(sensors->begin(), sensors->end(), *rom) == sensors->end()) sensors->push_back(*rom);
  }
  return "";
}

}  // namespace onewire
