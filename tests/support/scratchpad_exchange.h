// A sensor exchange as heatview and owtool make it, through the exported
// calls only, for the tests and benchmarks that drive a bus: Skip ROM, Read
// Scratchpad, nine bytes and their CRC; and the next conversion.
#ifndef WIRELINK_TESTS_SCRATCHPAD_EXCHANGE_H
#define WIRELINK_TESTS_SCRATCHPAD_EXCHANGE_H

#include <cstdint>

#include "wirelink.h"

namespace wirelink::testing {

// False on the first call that fails, or when the CRC does not hold.
inline bool ReadScratchpad(std::uint8_t (&pad)[9]) {
  if (OWReset() == 0 || OWSend(0xCC) == 0 || OWSend(0xBE) == 0) return false;
  std::uint8_t crc = 0;
  for (auto& b : pad) {
    if (OWResive(&b) == 0) return false;
    OWCRC(&crc, b);
  }
  return crc == 0;
}

// Skip ROM and Convert T; false on the first call that fails.
inline bool StartConversion() { return OWReset() != 0 && OWSend(0xCC) != 0 && OWSend(0x44) != 0; }

// A DS18B20's temperature register, in sixteenths of a degree.
inline std::int16_t RawTemperature(const std::uint8_t (&pad)[9]) {
  return static_cast<std::int16_t>(pad[0] | pad[1] << 8);
}

}  // namespace wirelink::testing

#endif
