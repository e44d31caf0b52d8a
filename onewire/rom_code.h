// 1-Wire ROM codes as people write them: owtool's and digitemp's 16 hex
// digits, OWFS's "28.A1B2C3D4E5F6" and the Linux w1 name "28-f6e5d4c3b2a1".
#ifndef ONEWIRE_ROM_CODE_H
#define ONEWIRE_ROM_CODE_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace onewire {

using RomCode = std::array<std::uint8_t, 8>;  // bus order: family code first, CRC byte last

// 16 uppercase hex digits, family byte first: "28A1B2C3D4E5F601".
std::string RomText(const RomCode& rom);

// True when byte 7 is the CRC-8 of bytes 0..6.
bool RomCrcHolds(const RomCode& rom);

// A code from any of the three spellings, in either case. The 16-digit form
// must carry a CRC byte that holds; the two short forms have none, so it is
// worked out. Nothing for any other text.
std::optional<RomCode> ParseRomText(const std::string& text);

}  // namespace onewire

#endif
