// The ROM search over a bus master, one device per step.
// Nothing here is exported from the shared library.
#ifndef WIRELINK_ROM_SEARCH_H
#define WIRELINK_ROM_SEARCH_H

#include <cstdint>

#include "bus_master.h"
#include "wirelink.h"

namespace wirelink {

// One step over the caller's record. True when the step ran (Found says whether
// it listed a device; an empty bus is a step that ran, with ErrNone). False
// when the bus failed: ErrNoEcho or ErrPortIo from the reset or a change of
// speed, ErrNone when a slot was not written or its echo did not come.
bool SearchStep(BusMaster& master, SearchState* state);

}  // namespace wirelink

#endif
