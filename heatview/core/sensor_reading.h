// One reading of the sensor heatview shows: the conversion that the previous
// call started is read, and the next one started, so that no call waits for
// a conversion; the sensor converts while the worker pauses.
#ifndef HEATVIEW_CORE_SENSOR_READING_H
#define HEATVIEW_CORE_SENSOR_READING_H

#include <cstdint>
#include <functional>
#include <optional>

#include "bus.h"
#include "core/cause.h"
#include "core/reading.h"
#include "ds18x20.h"
#include "rom_code.h"

namespace heatview {

// How heatview takes the sensor's bytes, decided here alone: the layout from
// bit 7 of byte 4, since Skip ROM reaches whichever sensor is on the line,
// and the low bits of a lower resolution used as they come.
inline constexpr ds18x20::ReadingRules HeatviewReadingRules{ds18x20::ReadingRules::LayoutFrom::Bytes,
                                                            ds18x20::ReadingRules::UndefinedBits::Kept};

struct TemperatureRead {
  Cause Why = Cause::None;  // Cause::None: Value is the reading
  double Value = NoReading;
  bool PortFailed = false;  // the port itself failed: it is to be closed and opened again
  bool Converting = false;  // the next conversion was started
  bool Exactly85 = false;   // the bytes read exactly 85.0, whatever was made of them
};

// Reads the scratchpad of `sensor` by Match ROM, or without one of whatever
// answers Skip ROM, and, when the bytes are the sensor's own, starts the next
// conversion the same way. family: the family code of the part read (0 when
// unknown); seen: what is known of the conversion behind the bytes.
// Why on failure: NoAdapter, NoSensor or BadReadings from a reset, write or
// byte read that failed (PortFailed when the port itself failed);
// BadReadings for bytes that fail their checks (no conversion is started);
// PowerOn, PowerLost or Confirming for a conversion that did not run, lost
// its power or is to be confirmed (the next is started).
// vouch, when given, is asked about a value before the next conversion
// starts, so that whatever it sends on the line falls outside the
// conversion: a cause other than Cause::None makes the read fail with it (a
// lost adapter starts no conversion).
using Voucher = std::function<Cause(double value)>;
TemperatureRead ReadTemperature(onewire::Bus& bus, const std::optional<onewire::RomCode>& sensor,
                                std::uint8_t family, const ds18x20::ConversionsSeen& seen,
                                const Voucher& vouch = nullptr);

}  // namespace heatview

#endif
