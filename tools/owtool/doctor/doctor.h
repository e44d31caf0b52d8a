// owtool's doctor: for the person whose sensor shows nothing. It walks the
// way from the port to the devices, one check at a time, says what it found
// in plain sentences with advice, and stops where a failure makes the later
// checks meaningless.
#ifndef OWTOOL_DOCTOR_H
#define OWTOOL_DOCTOR_H

#include <cstdint>
#include <ostream>
#include <string>

#include "bus.h"
#include "exit_codes.h"
#include "names.h"
#include "port_inspect.h"

namespace owtool {

// Resets timed for the echo round trip: enough for a median and a maximum
// that mean something, few enough to take well under a second on a sound port.
inline constexpr int kRoundTrips = 20;

// How long the driver waits for each echo before it counts as lost.
inline constexpr std::uint64_t kDriverEchoDeadlineUs = 50000;

// A reset's byte spends about 1 ms on the wire at 9600 baud. A median of
// 4 ms is an adapter that holds bytes back: worth advice, not yet harmful.
inline constexpr std::uint64_t kSlowMedianUs = 4000;

// Echoes this close to the driver's deadline as a rule (the median) will
// miss it under load: reads fail now and then. A maximum this high is worth a
// note.
inline constexpr std::uint64_t kLateMaximumUs = 35000;

// Before the driver has the port, it is listened to with nothing sent:
// an adapter is silent until spoken to, while a GPS receiver (once a
// second) or a console has something to say within this time. Nothing is
// sent: a DS2480B waiting for its calibration takes any byte for it, and a
// calibrated one takes it for a command.
inline constexpr std::uint32_t kListenMs = 1000;

// Runs the checks on port in order and writes one finding per line to out:
// "ok: ...", "note: ..." or "problem: ...", advice indented below. The port is
// closed at the end. Returns the exit status of the first problem (ExitOk
// when there is none): ExitPortOpen, ExitPortTalks, ExitNoEcho, ExitSlowEcho,
// ExitNoDevice, ExitShorted, or ExitBusFailure for a port or a search that failed.
int RunDoctor(const std::string& port, const onewire::SensorNames& names, onewire::Bus& bus, onewire::Pacer& pacer,
              PortInspector& inspector, std::ostream& out);

}  // namespace owtool

#endif
