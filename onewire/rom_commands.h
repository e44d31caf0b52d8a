// The ROM commands every 1-Wire device takes after a reset, before any
// command of its own family. The driver sends Search ROM itself; the rest go
// out through Select.
#ifndef ONEWIRE_ROM_COMMANDS_H
#define ONEWIRE_ROM_COMMANDS_H

#include <cstdint>

namespace onewire {

inline constexpr std::uint8_t kSearchRomCommand = 0xF0;
inline constexpr std::uint8_t kMatchRomCommand = 0x55;  // followed by the 8 bytes of a code
inline constexpr std::uint8_t kSkipRomCommand = 0xCC;   // every device on the bus listens

}  // namespace onewire

#endif
