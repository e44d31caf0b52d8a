#include "families.h"

namespace onewire {
namespace {

struct Family {
  std::uint8_t code;
  const char* name;
};

// A short list of the parts people are likely to hang on a hobby bus; the
// code alone is printed for the rest.
constexpr Family kFamilies[] = {
    {0x01, "DS2401"},  {0x05, "DS2405"},  {0x10, "DS18S20"}, {0x12, "DS2406"},   {0x1D, "DS2423"},
    {0x20, "DS2450"},  {0x22, "DS1822"},  {0x23, "DS2433"},  {0x26, "DS2438"},   {0x28, "DS18B20"},
    {0x29, "DS2408"},  {0x2D, "DS2431"},  {0x3A, "DS2413"},  {0x3B, "DS1825"},   {0x42, "DS28EA00"},
};

}  // namespace

const char* FamilyName(std::uint8_t family) {
  for (const Family& f : kFamilies) {
    if (f.code == family) return f.name;
  }
  return nullptr;
}

}  // namespace onewire
