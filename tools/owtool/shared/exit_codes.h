// owtool's exit statuses, documented in --help. Scripts tell failures apart by them.
#ifndef OWTOOL_EXIT_CODES_H
#define OWTOOL_EXIT_CODES_H

#include "bus_ops.h"

namespace owtool {

enum ExitCode : int {
  ExitOk = 0,
  ExitBusFailure = 1,  // a port error, a lost time slot, or a search that read no valid code
  ExitUsage = 2,
  ExitPortOpen = 3,    // the port would not open
  ExitNoEcho = 4,      // the adapter does not echo: nothing on the port
  ExitNoDevice = 5,    // nobody answered the reset, or no sensor to read
  ExitBadReading = 6,  // a scratchpad failed its CRC or read all zero
  // Echoes come back so late that some miss the driver's 50 ms deadline:
  // reads will fail now and then, though the bus itself is sound.
  ExitSlowEcho = 7,
  ExitShorted = 8,     // the data line is held low: no device can answer
  ExitServeSetup = 9,  // serve: the metrics address or the MQTT settings cannot be used
  ExitAlarm = 10,      // alarms: a sensor's temperature is outside its alarm limits
  ExitNotTaken = 11,   // configure: a sensor did not take the configuration written to it
  // doctor: the port sends data of its own (another device, or a console),
  // which the driver would take for echoes.
  ExitPortTalks = 12,
};

// Scripts tell these failures apart by the status, as --help documents it.
inline ExitCode ExitCodeOf(onewire::FaultKind kind) {
  switch (kind) {
    case onewire::FaultKind::NoEcho: return ExitNoEcho;
    case onewire::FaultKind::NoDevice: return ExitNoDevice;
    case onewire::FaultKind::BusFailure: break;
  }
  return ExitBusFailure;
}

}  // namespace owtool

#endif
