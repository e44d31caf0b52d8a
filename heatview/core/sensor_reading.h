// One reading of the single DS18B20/DS18S20 on the bus.
#ifndef HEATVIEW_CORE_SENSOR_READING_H
#define HEATVIEW_CORE_SENSOR_READING_H

#include <cstdint>

#include "ds18x20.h"
#include "wirelink.h"

namespace heatview {

// The four driver calls a reading needs. Tests put a scripted bus here;
// the program uses WirelinkBus.
struct SensorBus {
  OWBool(WLCALL* OWReset)(void);
  OWBool(WLCALL* OWSend)(std::uint32_t value);
  OWBool(WLCALL* OWResive)(std::uint8_t* value);
  void(WLCALL* OWCRC)(std::uint8_t* crc, std::uint32_t data);
};

// The wirelink exports themselves.
extern const SensorBus WirelinkBus;

inline constexpr std::uint8_t SkipRomCommand = 0xCC;
inline constexpr std::uint8_t ReadScratchpadCommand = ds18x20::kReadScratchpad;
inline constexpr std::uint8_t ConvertTCommand = ds18x20::kConvertT;
inline constexpr int ScratchpadSize = static_cast<int>(ds18x20::kScratchpadSize);

// Degrees Celsius from a scratchpad that passed its CRC; bit 7 of byte 4
// tells the DS18S20 layout (set) from the DS18B20 one.
double ScratchpadTemperature(const std::uint8_t (&scratchpad)[ScratchpadSize]);

// Reads the conversion that the previous call started, then starts the next.
// Returns NoReading when no device answers the reset, a byte read fails, or the
// scratchpad is all zero or fails its CRC (the last three start no conversion);
// the driver's last-error code is neither read nor cleared.
double ReadTemperature(const SensorBus& bus);
inline double ReadTemperature() { return ReadTemperature(WirelinkBus); }

}  // namespace heatview

#endif
