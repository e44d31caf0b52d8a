#include "scratchpad.h"

#include <cmath>

#include "wirelink.h"

namespace owtool {
namespace {

// A DS18S20 that has not filled in COUNT_PER_C still counts sixteenths.
constexpr std::uint8_t kDefaultCountPerDegree = 16;

}  // namespace

Temperature DecodeScratchpad(ThermometerLayout layout, const Scratchpad& pad) {
  std::uint8_t crc = 0;
  bool allZero = true;
  for (std::uint8_t byte : pad) {
    OWCRC(&crc, byte);
    if (byte != 0) allZero = false;
  }
  if (crc != 0) return {ScratchpadFault::CrcMismatch, 0.0};
  // Nine zero bytes carry a valid CRC, so only this test catches a shorted line.
  if (allZero) return {ScratchpadFault::AllZero, 0.0};

  const int raw = static_cast<std::int16_t>(static_cast<std::uint16_t>(pad[0] | (pad[1] << 8)));
  if (layout == ThermometerLayout::Sixteenth) return {ScratchpadFault::None, raw / 16.0};

  // The half-degree bit gives way to the finer count; a negative half degree
  // rounds down to the next lower whole degree first, as the sensor's formula wants.
  const double wholeDegrees = std::floor(raw / 2.0);
  const double countRemain = pad[6];
  const double countPerDegree = pad[7] != 0 ? pad[7] : kDefaultCountPerDegree;
  return {ScratchpadFault::None, wholeDegrees - 0.25 + (countPerDegree - countRemain) / countPerDegree};
}

const char* DescribeFault(ScratchpadFault fault) {
  switch (fault) {
    case ScratchpadFault::None: return "no fault";
    case ScratchpadFault::CrcMismatch: return "scratchpad CRC mismatch";
    case ScratchpadFault::AllZero: return "scratchpad reads all zero (is the line held low?)";
  }
  return "unknown fault";
}

}  // namespace owtool
