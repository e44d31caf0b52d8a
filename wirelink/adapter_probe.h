// Which adapter is behind a port just opened, found without a break: a
// break holds a passive line low, and parasite-powered parts would lose
// their power. Nothing here is exported from the shared library.
#ifndef WIRELINK_ADAPTER_PROBE_H
#define WIRELINK_ADAPTER_PROBE_H

#include <cstdint>

#include "bus_master.h"

namespace wirelink {

// The probe: the calibration byte at 9600 baud. A passive adapter echoes it
// with bits only cleared; a DS2480B in command mode takes it for a reset and
// answers with its reset response, which no such echo can form. To a passive
// bus it is a reset pulse.
constexpr std::uint8_t kProbeByte = 0xC1;

// What answered the probe within one echo deadline.
enum class ProbeAnswer {
  Passive,    // an echo of the probe, and then a quiet line
  Chip,       // a DS2480B's reset response, and then a quiet line
  Unsettled,  // neither, or more than one byte: a noisy line, echoes a killed
              // predecessor left on their way, a device that talks on its own
  Silent,   // nothing: no adapter, or a DS2480B not calibrated or at another rate
  Failed,   // the port failed the write or the read
};

// Judges the one byte that answered the probe on a line quiet after it.
ProbeAnswer ProbeAnswerOf(std::uint8_t answer);

// Starts the master for the adapter found behind the port just opened, whose
// settings are loaded: the probe at 9600 baud, then the DS2480B master for a
// chip's answer, the passive one for an echo. After silence the port is
// restarted as a DS2480B, and only a chip that answers that keeps the
// DS2480B master; otherwise the passive master serves, and its first call
// finds nothing echoing as it always has. Returns the master started, or
// nullptr with ErrPortIo when the port refused a setting, a write or a read.
BusMaster* StartDetectedMaster();

}  // namespace wirelink

#endif
