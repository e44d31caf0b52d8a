#include "rom_code.h"

#include <algorithm>
#include <cctype>

#include "wirelink.h"

namespace onewire {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

// Two hex digits per byte, first digit high.
bool HexBytes(const std::string& text, std::size_t at, std::size_t count, std::uint8_t* bytes) {
  if (at + 2 * count > text.size()) return false;
  for (std::size_t i = 0; i < count; ++i) {
    const int high = HexValue(text[at + 2 * i]);
    const int low = HexValue(text[at + 2 * i + 1]);
    if (high < 0 || low < 0) return false;
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return true;
}

std::uint8_t CrcOfFirstSeven(const RomCode& rom) {
  std::uint8_t crc = 0;
  for (std::size_t i = 0; i < 7; ++i) OWCRC(&crc, rom[i]);
  return crc;
}

}  // namespace

std::string RomText(const RomCode& rom) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (std::uint8_t byte : rom) {
    text += kHex[byte >> 4];
    text += kHex[byte & 0x0F];
  }
  return text;
}

bool RomCrcHolds(const RomCode& rom) { return CrcOfFirstSeven(rom) == rom[7]; }

std::optional<RomCode> ParseRomText(const std::string& text) {
  RomCode rom{};
  if (text.size() == 16) {
    if (!HexBytes(text, 0, 8, rom.data()) || !RomCrcHolds(rom)) return std::nullopt;
    // A code of zeros passes its CRC, yet no device carries it.
    if (rom[0] == 0) return std::nullopt;
    return rom;
  }
  if (text.size() != 15 || (text[2] != '.' && text[2] != '-')) return std::nullopt;
  if (!HexBytes(text, 0, 1, rom.data()) || !HexBytes(text, 3, 6, rom.data() + 1) || rom[0] == 0) return std::nullopt;
  // The w1 name writes the serial number as one 48-bit value, most significant byte first.
  if (text[2] == '-') std::reverse(rom.begin() + 1, rom.begin() + 7);
  rom[7] = CrcOfFirstSeven(rom);
  return rom;
}

}  // namespace onewire
