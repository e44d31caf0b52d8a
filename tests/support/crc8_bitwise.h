// The Dallas/Maxim CRC-8 (x^8 + x^5 + x^4 + 1, reflected 0x8C) worked bit by
// bit, apart from the driver's table and the simulator's copy, so that a
// fault in either cannot vouch for itself.
#ifndef WIRELINK_TESTS_CRC8_BITWISE_H
#define WIRELINK_TESTS_CRC8_BITWISE_H

#include <cstddef>
#include <cstdint>

namespace testsupport {

// The running CRC after one more byte.
inline std::uint8_t Crc8Step(std::uint8_t crc, std::uint8_t data) {
  for (int bit = 0; bit < 8; ++bit) {
    const bool mix = ((crc ^ data) & 1) != 0;
    crc = static_cast<std::uint8_t>(crc >> 1);
    if (mix) crc = static_cast<std::uint8_t>(crc ^ 0x8C);
    data = static_cast<std::uint8_t>(data >> 1);
  }
  return crc;
}

// The CRC of `size` bytes from zero: 0 over a code or scratchpad with its CRC byte.
inline std::uint8_t Crc8(const std::uint8_t* data, std::size_t size) {
  std::uint8_t crc = 0;
  for (std::size_t i = 0; i < size; ++i) crc = Crc8Step(crc, data[i]);
  return crc;
}

}  // namespace testsupport

#endif
