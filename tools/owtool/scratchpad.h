// A DS18x20 scratchpad as read from the bus, judged and turned into degrees.
#ifndef OWTOOL_SCRATCHPAD_H
#define OWTOOL_SCRATCHPAD_H

#include <array>
#include <cstdint>

#include "families.h"

namespace owtool {

inline constexpr std::size_t kScratchpadSize = 9;
using Scratchpad = std::array<std::uint8_t, kScratchpadSize>;

enum class ScratchpadFault {
  None,
  CrcMismatch,  // byte 8 is not the CRC of bytes 0..7: noise, or nobody answered (all 0xFF)
  AllZero,      // passes the CRC, yet no sensor sends it: a line held low
};

struct Temperature {
  ScratchpadFault fault = ScratchpadFault::None;
  double celsius = 0.0;  // valid only when fault is None
};

// Degrees Celsius from nine scratchpad bytes in bus order. Returns a fault
// instead when the CRC over all nine bytes does not end at 0 or the bytes are all zero.
Temperature DecodeScratchpad(ThermometerLayout layout, const Scratchpad& pad);

// The fault in words, for a message ("scratchpad CRC mismatch").
const char* DescribeFault(ScratchpadFault fault);

}  // namespace owtool

#endif
