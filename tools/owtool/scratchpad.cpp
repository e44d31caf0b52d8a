#include "scratchpad.h"

#include <cmath>

#include "wirelink.h"

namespace owtool {
namespace {

// A DS18S20 that has not filled in COUNT_PER_C still counts sixteenths.
constexpr std::uint8_t kDefaultCountPerDegree = 16;

Temperature Fault(ScratchpadFault fault) {
  Temperature t;
  t.fault = fault;
  return t;
}

Temperature Degrees(double celsius, int resolutionBits) {
  Temperature t;
  t.celsius = celsius;
  t.resolutionBits = resolutionBits;
  return t;
}

int RawReading(const Scratchpad& pad) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(pad[0] | (pad[1] << 8)));
}

// The DS18B20 family's configuration register: R1 and R0 in bits 6 and 5.
int SixteenthResolution(const Scratchpad& pad) { return 9 + ((pad[4] >> 5) & 3); }

constexpr int kPowerOnRaw = 0x0550;
constexpr std::uint8_t kPowerOnByte6 = 0x0C;
constexpr std::uint8_t kDS18B20Family = 0x28;
constexpr std::uint32_t kFullConversionMs = 750;

}  // namespace

Temperature DecodeScratchpad(ThermometerLayout layout, const Scratchpad& pad) {
  std::uint8_t crc = 0;
  bool allZero = true;
  bool allOnes = true;
  for (std::uint8_t byte : pad) {
    OWCRC(&crc, byte);
    if (byte != 0) allZero = false;
    if (byte != 0xFF) allOnes = false;
  }
  // Read slots that nobody pulls low read 1s: no sensor answered its address.
  if (allOnes) return Fault(ScratchpadFault::NoAnswer);
  if (crc != 0) return Fault(ScratchpadFault::CrcMismatch);
  // Nine zero bytes carry a valid CRC, so only this test catches a shorted line.
  if (allZero) return Fault(ScratchpadFault::AllZero);

  const int raw = RawReading(pad);
  if (layout == ThermometerLayout::Sixteenth) return Degrees(raw / 16.0, SixteenthResolution(pad));

  // The half-degree bit gives way to the finer count; a negative half degree
  // rounds down to the next lower whole degree first, as the sensor's formula wants.
  const double wholeDegrees = std::floor(raw / 2.0);
  const double countRemain = pad[6];
  const double countPerDegree = pad[7] != 0 ? pad[7] : kDefaultCountPerDegree;
  return Degrees(wholeDegrees - 0.25 + (countPerDegree - countRemain) / countPerDegree, 12);
}

Temperature DecodeThermometer(std::uint8_t family, const Scratchpad& pad) {
  const ThermometerLayout layout = ThermometerLayoutOf(family).value_or(ThermometerLayout::Sixteenth);
  Temperature t = DecodeScratchpad(layout, pad);
  if (t.fault != ScratchpadFault::None || layout != ThermometerLayout::Sixteenth) return t;
  if (family == kDS18B20Family && RawReading(pad) == kPowerOnRaw && pad[6] == kPowerOnByte6) {
    return Fault(ScratchpadFault::PowerOnValue);
  }
  // Below 12 bits the lowest bits of the reading are undefined: 9 bits leave three.
  const int undefinedBits = 12 - t.resolutionBits;
  const int raw = RawReading(pad) & ~((1 << undefinedBits) - 1);
  t.celsius = raw / 16.0;
  return t;
}

std::uint32_t ConversionTimeMs(ThermometerLayout layout, int resolutionBits) {
  if (layout == ThermometerLayout::HalfDegree || resolutionBits >= 12 || resolutionBits < 9) return kFullConversionMs;
  // 93.75 ms at 9 bits, doubling with each bit.
  return (kFullConversionMs >> (12 - resolutionBits)) + 1;
}

const char* DescribeFault(ScratchpadFault fault) {
  switch (fault) {
    case ScratchpadFault::None: return "no fault";
    case ScratchpadFault::CrcMismatch: return "scratchpad CRC mismatch";
    case ScratchpadFault::AllZero: return "scratchpad reads all zero (is the line held low?)";
    case ScratchpadFault::NoAnswer: return "the sensor did not answer (is it still on the bus?)";
    case ScratchpadFault::PowerOnValue:
      return "the sensor still holds its power-on value (85 \xC2\xB0" "C) after converting again: "
             "its conversions do not complete (check its power supply)";
  }
  return "unknown fault";
}

}  // namespace owtool
