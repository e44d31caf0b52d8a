// The Dallas/Maxim CRC-8 that the bus uses for ROM codes and scratchpads.
// Nothing here is exported from the shared library.
#ifndef WIRELINK_CRC8_H
#define WIRELINK_CRC8_H

#include <cstdint>

namespace wirelink {

// Entry i is the CRC-8 of byte i: a running CRC advances by one byte as
// Crc8Table[crc ^ byte], and a block followed by its own CRC byte leaves 0.
extern const std::uint8_t Crc8Table[256];

}  // namespace wirelink

#endif
