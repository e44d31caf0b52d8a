#include "names.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "ds18x20.h"
#include "families.h"

namespace onewire {
namespace {

constexpr std::size_t kLongestName = 64;  // a name is a label, not a note
constexpr std::size_t kLargestFile = 1 << 20;

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string Trimmed(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && Blank(text[begin])) ++begin;
  while (end > begin && Blank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// A name must not read as a ROM code, or --sensor could not tell the two
// apart; control characters would garble a terminal.
std::string NameProblem(const std::string& name) {
  if (name.empty()) return "a ROM code needs a name after it";
  if (name.size() > kLongestName) return "the name is longer than " + std::to_string(kLongestName) + " bytes";
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "the name holds a control character";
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
  std::istringstream lines(text);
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
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    const int error = errno;
    if (!mustExist && error == ENOENT) return "";
    return "cannot read the names file " + path + ": " + std::strerror(error != 0 ? error : EIO);
  }
  std::string text;
  char buffer[4096];
  while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(file.gcount()));
    if (text.size() > kLargestFile) return "the names file " + path + " is larger than 1 MiB";
  }
  if (file.bad()) return "cannot read the names file " + path + ": read error";
  return ParseNames(text, path, names);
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
