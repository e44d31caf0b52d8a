// What the programs know about 1-Wire family codes: a name to print. Which
// families are thermometers, and how they read, the family layer says.
#ifndef ONEWIRE_FAMILIES_H
#define ONEWIRE_FAMILIES_H

#include <cstdint>

namespace onewire {

// The part name for a family code ("DS18B20"), nullptr for a family not in the table.
const char* FamilyName(std::uint8_t family);

}  // namespace onewire

#endif
