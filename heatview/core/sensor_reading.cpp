#include "sensor_reading.h"

#include <cmath>

#include "reading.h"

namespace heatview {

const SensorBus WirelinkBus = {::OWReset, ::OWSend, ::OWResive, ::OWCRC};

namespace {

constexpr std::uint8_t DS18S20LayoutBit = 0x80;  // byte 4: reserved 0xFF on a DS18S20
constexpr double DS18S20CountPerDegree = 16.0;   // COUNT_PER_C is fixed by the part

void StartConversion(const SensorBus& bus) {
  // Nothing to do about a failure here: the next call reads the older
  // conversion again, or fails its own checks.
  bus.OWReset();
  bus.OWSend(SkipRomCommand);
  bus.OWSend(ConvertTCommand);
}

bool AllZero(const std::uint8_t (&scratchpad)[ScratchpadSize]) {
  for (std::uint8_t byte : scratchpad) {
    if (byte != 0) return false;
  }
  return true;
}

}  // namespace

double ScratchpadTemperature(const std::uint8_t (&scratchpad)[ScratchpadSize]) {
  int raw = scratchpad[0] | (scratchpad[1] << 8);
  if (raw & 0x8000) raw -= 0x10000;

  if (scratchpad[4] & DS18S20LayoutBit) {
    // The half-degree bit is replaced by the finer COUNT_REMAIN term, and a
    // negative half goes down to the next whole degree before that term is added.
    const double wholeDegrees = std::floor(raw / 2.0);
    const double countRemain = scratchpad[6];
    return wholeDegrees - 0.25 + (DS18S20CountPerDegree - countRemain) / DS18S20CountPerDegree;
  }
  return raw / 16.0;
}

double ReadTemperature(const SensorBus& bus) {
  if (!bus.OWReset()) {
    // Sent all the same: a sensor that missed the presence window may still
    // hear it, and the next call then has a fresh conversion to read.
    StartConversion(bus);
    return NoReading;
  }

  bus.OWSend(SkipRomCommand);
  bus.OWSend(ReadScratchpadCommand);

  std::uint8_t scratchpad[ScratchpadSize] = {};
  std::uint8_t crc = 0;
  for (std::uint8_t& byte : scratchpad) {
    // A failed byte holds only part of what the sensor sent; it is no reading
    // even if the CRC happens to come out right (all-zero bytes always do).
    if (!bus.OWResive(&byte)) return NoReading;
    bus.OWCRC(&crc, byte);
  }

  // A line held low after the presence pulse reads as nine zero bytes, whose
  // CRC is 0; no DS18x20 sends that scratchpad.
  if (crc != 0 || AllZero(scratchpad)) return NoReading;

  const double result = ScratchpadTemperature(scratchpad);
  StartConversion(bus);
  return result;
}

}  // namespace heatview
