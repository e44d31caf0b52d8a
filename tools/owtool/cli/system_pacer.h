// The system's clocks and sleeps for the program.
#ifndef OWTOOL_SYSTEM_PACER_H
#define OWTOOL_SYSTEM_PACER_H

#include <memory>

#include "bus.h"

namespace owtool {

// With catchStopSignals, SIGINT, SIGTERM and SIGHUP no longer end the process: they
// ask for a stop, which wakes any sleep at once and which the rounds check.
std::unique_ptr<onewire::Pacer> MakeSystemPacer(bool catchStopSignals);

}  // namespace owtool

#endif
