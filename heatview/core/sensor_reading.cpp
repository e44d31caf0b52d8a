#include "sensor_reading.h"

#include "reading.h"

namespace heatview {

const SensorBus WirelinkBus = {::OWReset, ::OWSend, ::OWResive, ::OWCRC};

namespace {

void StartConversion(const SensorBus& bus) {
  // Nothing to do about a failure here: the next call reads the older
  // conversion again, or fails its own checks.
  bus.OWReset();
  bus.OWSend(SkipRomCommand);
  bus.OWSend(ConvertTCommand);
}

ds18x20::Scratchpad AsScratchpad(const std::uint8_t (&bytes)[ScratchpadSize]) {
  ds18x20::Scratchpad pad{};
  for (std::size_t i = 0; i < pad.size(); ++i) pad[i] = bytes[i];
  return pad;
}

}  // namespace

double ScratchpadTemperature(const std::uint8_t (&scratchpad)[ScratchpadSize]) {
  // The family is not known here (Skip ROM reaches whichever sensor is on
  // the line), so the bytes tell the layout.
  const ds18x20::Scratchpad pad = AsScratchpad(scratchpad);
  return ds18x20::Degrees(ds18x20::LayoutOfScratchpad(pad), pad);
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
  if (ds18x20::CheckScratchpad(AsScratchpad(scratchpad), crc) != ds18x20::Fault::None) return NoReading;

  const double result = ScratchpadTemperature(scratchpad);
  StartConversion(bus);
  return result;
}

}  // namespace heatview
