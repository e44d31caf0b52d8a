// The ROM search over the bus primitives, one device per step.
// Nothing here is exported from the shared library.
#ifndef WIRELINK_ROM_SEARCH_H
#define WIRELINK_ROM_SEARCH_H

#include <cstdint>

#include "wirelink.h"

namespace wirelink {

constexpr std::uint8_t kSearchRomCommand = 0xF0;

// One step over the caller's record. True when the search ran, Found telling
// whether it listed a device (an empty bus included, with ErrNone); false when
// the bus failed, with the bus primitives' error in LastError.
bool SearchStep(SearchState* state);

}  // namespace wirelink

#endif
