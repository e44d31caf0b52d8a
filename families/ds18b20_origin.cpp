#include "ds18b20_origin.h"

namespace ds18x20 {
namespace {

constexpr std::uint8_t kReservedByte5 = 0xFF;
constexpr std::uint8_t kReservedByte7 = 0x10;

}  // namespace

std::vector<CloneSign> RomSigns(const std::array<std::uint8_t, 8>& rom) {
  if (rom[0] != kDS18B20Family || (rom[5] == 0 && rom[6] == 0)) return {};
  return {CloneSign::RomLayout};
}

std::vector<CloneSign> ScratchpadSigns(const Scratchpad& pad, bool afterConversion12) {
  std::vector<CloneSign> signs;
  if (pad[5] != kReservedByte5 || pad[7] != kReservedByte7) signs.push_back(CloneSign::ReservedBytes);
  // Byte 6 lies in 1..0x10 whenever a Maxim part shows it, and after a
  // 12-bit conversion adds up with the reading's low nibble to 0x10.
  const bool inRange = pad[6] != 0 && pad[6] <= 0x10;
  if (!inRange || (afterConversion12 && ((pad[0] + pad[6]) & 0x0F) != 0)) signs.push_back(CloneSign::Byte6Rule);
  return signs;
}

const char* DescribeCloneSign(CloneSign sign) {
  switch (sign) {
    case CloneSign::RomLayout: return "its ROM code does not end in Maxim's two zero bytes (28-xx-xx-xx-xx-00-00-xx)";
    case CloneSign::ReservedBytes: return "its reserved scratchpad bytes 5 and 7 are not Maxim's 0xFF and 0x10";
    case CloneSign::Byte6Rule:
      return "after a conversion its scratchpad byte 6 does not follow the reading as a Maxim part's does";
    case CloneSign::ResolutionIgnored: return "it did not take a resolution written into its scratchpad";
  }
  return "unknown sign";
}

}  // namespace ds18x20
