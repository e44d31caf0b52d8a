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
  CrcMismatch,   // byte 8 is not the CRC of bytes 0..7: noise on the line
  AllZero,       // passes the CRC, yet no sensor sends it: a line held low
  NoAnswer,      // all 0xFF: nobody drove the line, so the sensor is not there
  PowerOnValue,  // a DS18B20 that has run no conversion since it was powered
};

struct Temperature {
  ScratchpadFault fault = ScratchpadFault::None;
  double celsius = 0.0;    // valid only when fault is None
  int resolutionBits = 12;  // what the sensor's configuration says it converts at
};

// Degrees Celsius from nine scratchpad bytes in bus order, by the layout's
// formula. Returns a fault instead when the bytes are all 0xFF, the CRC over
// all nine bytes does not end at 0, or the bytes are all zero.
Temperature DecodeScratchpad(ThermometerLayout layout, const Scratchpad& pad);

// The whole judgment of a thermometer's scratchpad, by family: the layout's
// formula, the bits a lower resolution leaves undefined cleared, and the
// DS18B20's power-on value told from a real 85 degrees. That value is 0x0550
// with byte 6 at 0x0C; after a real conversion byte 6 holds 0x10 minus the
// reading's low nibble, 0x10 at 85.0. A DS18S20 carries no such mark: its
// power-on value reads exactly as a real 85 degrees and is taken as one.
// For thermometer families only (those ThermometerLayoutOf knows).
Temperature DecodeThermometer(std::uint8_t family, const Scratchpad& pad);

// How long a conversion takes at most at this resolution, from the data sheets.
std::uint32_t ConversionTimeMs(ThermometerLayout layout, int resolutionBits);

// The fault in words, for a message ("scratchpad CRC mismatch").
const char* DescribeFault(ScratchpadFault fault);

}  // namespace owtool

#endif
