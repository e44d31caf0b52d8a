// What owtool knows about 1-Wire family codes: a name to print. Which
// families are thermometers, and how they read, the family layer says.
#ifndef OWTOOL_FAMILIES_H
#define OWTOOL_FAMILIES_H

#include <cstdint>

namespace owtool {

// The part name for a family code ("DS18B20"), nullptr for a family not in the table.
const char* FamilyName(std::uint8_t family);

}  // namespace owtool

#endif
