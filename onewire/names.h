// The names file: stable names for sensors, one "ROM name" per line, so that
// people see "kitchen" rather than a position in a list or 16 hex digits.
#ifndef ONEWIRE_NAMES_H
#define ONEWIRE_NAMES_H

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rom_code.h"

namespace onewire {

class SensorNames {
 public:
  // The name given to rom, nullptr when it has none.
  const std::string* NameOf(const RomCode& rom) const;
  // The code that carries this name (names are matched exactly).
  std::optional<RomCode> RomOf(const std::string& name) const;
  bool Empty() const { return entries_.empty(); }

  // Adds one entry. Empty on success; otherwise why it was refused: the
  // code or the name is taken already.
  std::string Add(const RomCode& rom, const std::string& name);

 private:
  std::vector<std::pair<RomCode, std::string>> entries_;
};

// The largest names file read: some thousand sensors' lines.
inline constexpr std::size_t kLargestNamesFile = std::size_t{1} << 20;

// Reads a names file's text. Each line holds a ROM code (any spelling that
// ParseRomText takes), blanks, and the name: the rest of the line, trimmed,
// blanks inside allowed, valid UTF-8 with no control character (C0, DEL,
// C1, or a bidirectional control such as U+202E), at most 64 bytes, and
// not itself a ROM code. Blank lines and lines starting with '#' are
// skipped, and so is a byte-order mark before the first line.
// Empty on success; otherwise the first problem, as "FILE:LINE: what".
std::string ParseNames(const std::string& text, const std::string& fileName, SensorNames* names);

// Where the names file is when the user names none: $XDG_CONFIG_HOME/owtool/names,
// or ~/.config/owtool/names. Empty when neither variable is set.
std::string DefaultNamesPath(const char* xdgConfigHome, const char* home);

// Reads the names file: a regular file of at most kLargestNamesFile bytes
// (a FIFO or a device is refused, never waited on). A default file that
// does not exist is no error (no names); a file the user named must exist.
// Empty on success; otherwise the problem, naming the file.
std::string LoadNames(const std::string& path, bool mustExist, SensorNames* names);

// The thermometers that a user's values stand for (owtool's --sensor,
// heatview's sensor operand): a code in any spelling, or a name from the
// names file; each once, in the order given. Empty on success;
// otherwise what is wrong with the first value that is no thermometer's.
std::string ResolveSensors(const std::vector<std::string>& values, const SensorNames& names,
                           std::vector<RomCode>* sensors);

}  // namespace onewire

#endif
