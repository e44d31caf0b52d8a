#include "rom_codes.h"

#include <cstdio>

namespace owsim {

std::uint8_t Crc8(const std::uint8_t* data, std::size_t size) {
  std::uint8_t crc = 0;
  for (std::size_t i = 0; i < size; ++i) {
    std::uint8_t byte = data[i];
    for (int bit = 0; bit < 8; ++bit) {
      const bool mix = ((crc ^ byte) & 1) != 0;
      crc = static_cast<std::uint8_t>(crc >> 1);
      if (mix) crc ^= 0x8C;
      byte = static_cast<std::uint8_t>(byte >> 1);
    }
  }
  return crc;
}

RomCode MakeRomCode(std::uint8_t family, std::uint64_t serial) {
  RomCode rom{};
  rom[0] = family;
  for (int i = 0; i < 6; ++i) rom[1 + i] = static_cast<std::uint8_t>(serial >> (8 * i));
  rom[7] = Crc8(rom.data(), 7);
  return rom;
}

std::string RomToString(const RomCode& rom) {
  std::string text;
  char hex[3];
  for (std::uint8_t b : rom) {
    std::snprintf(hex, sizeof hex, "%02X", b);
    text += hex;
  }
  return text;
}

std::optional<RomCode> RomFromString(const std::string& text) {
  if (text.size() != 16) return std::nullopt;
  RomCode rom{};
  for (std::size_t i = 0; i < 8; ++i) {
    unsigned value = 0;
    for (std::size_t j = 0; j < 2; ++j) {
      const char c = text[2 * i + j];
      unsigned digit;
      if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
      else return std::nullopt;
      value = value * 16 + digit;
    }
    rom[i] = static_cast<std::uint8_t>(value);
  }
  return rom;
}

}  // namespace owsim
