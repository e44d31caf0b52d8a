// 1-Wire ROM codes as the simulator makes, prints and reads them.
#ifndef OWSIM_ROM_CODES_H
#define OWSIM_ROM_CODES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace owsim {

using RomCode = std::array<std::uint8_t, 8>;

// Dallas/Maxim CRC-8, bit by bit: the simulator keeps its own, so that a fault
// in the driver's table cannot hide behind the same fault here.
std::uint8_t Crc8(const std::uint8_t* data, std::size_t size);

// A code with the family byte, the 48-bit serial number and a valid CRC byte.
RomCode MakeRomCode(std::uint8_t family, std::uint64_t serial);
std::string RomToString(const RomCode& rom);  // 16 hex digits, bus order
// 16 hex digits in bus order, or nothing.
std::optional<RomCode> RomFromString(const std::string& text);

}  // namespace owsim

#endif
