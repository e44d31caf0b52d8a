// What owtool knows about 1-Wire family codes: a name to print, and which
// families are thermometers it can read.
#ifndef OWTOOL_FAMILIES_H
#define OWTOOL_FAMILIES_H

#include <cstdint>
#include <optional>

namespace owtool {

// How a thermometer's scratchpad turns into degrees.
enum class ThermometerLayout {
  HalfDegree,  // DS18S20: half degrees, refined by COUNT_REMAIN and COUNT_PER_C
  Sixteenth,   // DS18B20, DS1822, DS1825: sixteenths of a degree
};

// The part name for a family code ("DS18B20"), nullptr for a family not in the table.
const char* FamilyName(std::uint8_t family);

// The scratchpad layout of a DS18x20 family; nullopt for anything else.
std::optional<ThermometerLayout> ThermometerLayoutOf(std::uint8_t family);

}  // namespace owtool

#endif
