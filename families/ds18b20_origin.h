// What datasheet commands can see of who made a DS18B20. Many parts sold as
// DS18B20 are not Maxim's, and several behave differently (no parasite
// power, a fixed resolution, another power-on value, a wider error). Public
// research on them (C. Petrich, "Your DS18B20 temperature sensor is likely a
// fake, counterfeit, clone...", github.com/cpetrich/counterfeit_DS18B20)
// found signs that Maxim's own parts never show. A part that shows none is
// not proven to be Maxim's; one that shows any is likely not.
#ifndef WIRELINK_FAMILIES_DS18B20_ORIGIN_H
#define WIRELINK_FAMILIES_DS18B20_ORIGIN_H

#include <array>
#include <cstdint>
#include <vector>

#include "ds18x20.h"

namespace ds18x20 {

enum class CloneSign {
  RomLayout,          // Maxim's codes end their serial number in two zero bytes: 28-xx-xx-xx-xx-00-00-crc
  ReservedBytes,      // Maxim's byte 5 reads 0xFF and byte 7 0x10
  Byte6Rule,          // after a 12-bit conversion Maxim's byte 6 is 0x10 minus the reading's low nibble
  ResolutionIgnored,  // a resolution written into the scratchpad did not take
};

// The family code of the parts this judges.
inline constexpr std::uint8_t kDS18B20Family = 0x28;

// The signs a ROM code shows.
std::vector<CloneSign> RomSigns(const std::array<std::uint8_t, 8>& rom);

// The signs a scratchpad that passed its checks shows. afterConversion12: a
// 12-bit conversion this run started is behind the bytes, so byte 6 follows
// the reading.
std::vector<CloneSign> ScratchpadSigns(const Scratchpad& pad, bool afterConversion12);

// The sign in words, for the doctor.
const char* DescribeCloneSign(CloneSign sign);

}  // namespace ds18x20

#endif
