// Scratchpads and ROM codes as devices send them, with CRC bytes worked out
// bit by bit here, apart from the driver's table.
#ifndef WIRELINK_FAMILIES_TESTS_SEALED_BYTES_H
#define WIRELINK_FAMILIES_TESTS_SEALED_BYTES_H

#include <array>
#include <cstdint>

#include "crc8_bitwise.h"
#include "ds18x20.h"

namespace ds18x20::testing {

using testsupport::Crc8;

// Bytes 0..7 and their CRC in byte 8.
inline Scratchpad Sealed(std::array<std::uint8_t, 8> data) {
  Scratchpad pad{};
  for (std::size_t i = 0; i < 8; ++i) pad[i] = data[i];
  pad[8] = Crc8(data.data(), data.size());
  return pad;
}

inline std::uint8_t Low(std::int16_t raw) { return static_cast<std::uint8_t>(static_cast<std::uint16_t>(raw) & 0xFF); }
inline std::uint8_t High(std::int16_t raw) { return static_cast<std::uint8_t>(static_cast<std::uint16_t>(raw) >> 8); }

// A DS18B20 after a conversion: TH, TL as shipped, the configuration for
// `bits` of resolution, and byte 6 at 0x10 minus the reading's low nibble.
inline Scratchpad DS18B20Pad(std::int16_t raw, int bits = 12) {
  const auto config = static_cast<std::uint8_t>(((bits - 9) << 5) | 0x1F);
  const auto byte6 = static_cast<std::uint8_t>(0x10 - (static_cast<std::uint16_t>(raw) & 0x0F));
  return Sealed({Low(raw), High(raw), 0x4B, 0x46, config, 0xFF, byte6, 0x10});
}

// A DS18B20 that has run no conversion since it was powered.
inline Scratchpad DS18B20PowerOnPad() { return Sealed({0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10}); }

inline Scratchpad DS18S20Pad(std::int16_t raw, std::uint8_t countRemain, std::uint8_t countPerDegree = 0x10) {
  return Sealed({Low(raw), High(raw), 0x4B, 0x46, 0xFF, 0xFF, countRemain, countPerDegree});
}

// A family code, a 48-bit serial number, and the code's CRC byte.
inline std::array<std::uint8_t, 8> Rom(std::uint8_t family, std::uint64_t serial) {
  std::array<std::uint8_t, 8> rom{};
  rom[0] = family;
  for (std::size_t i = 1; i < 7; ++i) rom[i] = static_cast<std::uint8_t>(serial >> (8 * (i - 1)));
  rom[7] = Crc8(rom.data(), 7);
  return rom;
}

}  // namespace ds18x20::testing

#endif
