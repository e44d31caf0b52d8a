// The causes of a missing reading in heatview's words: the window's tooltip
// and the line on standard error when the port does not open at the start.
#ifndef HEATVIEW_CORE_CAUSE_TEXT_H
#define HEATVIEW_CORE_CAUSE_TEXT_H

#include <cstdint>
#include <optional>
#include <string>

#include "core/cause.h"
#include "rom_code.h"

namespace heatview {

// What the words name besides the cause itself.
struct CauseContext {
  std::string Port;
  std::optional<onewire::RomCode> Sensor;  // the sensor named on the command line
  std::optional<onewire::RomCode> Device;  // the device the search found
  int OpenError = 0;                       // errno of the last open that failed
  std::int32_t OpenDriverError = 0;        // and the driver's code for it
  std::uint64_t ReopenEveryMs = 0;
};

// The cause in plain words, for the window's tooltip; empty for Cause::None.
std::string DescribeCause(Cause cause, const CauseContext& context);

// What the user can do about a port that would not open: the system's reason,
// then the fix. systemError is the errno (or the system's code) of the open,
// driverError the driver's code (ErrAdapterSetting: WIRELINK_ADAPTER's value).
std::string PortOpenAdvice(const std::string& port, std::int32_t driverError, int systemError);

}  // namespace heatview

#endif
