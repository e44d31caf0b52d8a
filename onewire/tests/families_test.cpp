#include "families.h"

#include <gtest/gtest.h>

#include "ds18x20.h"

#include <string>

namespace onewire {
namespace {

TEST(Families, KnownCodesHaveTheirPartNames) {
  const struct {
    std::uint8_t code;
    const char* name;
  } cases[] = {
      {0x01, "DS2401"}, {0x10, "DS18S20"}, {0x22, "DS1822"}, {0x26, "DS2438"},
      {0x28, "DS18B20"}, {0x3B, "DS1825"}, {0x29, "DS2408"}, {0x3A, "DS2413"},
  };
  for (const auto& c : cases) {
    ASSERT_NE(FamilyName(c.code), nullptr) << std::hex << int{c.code};
    EXPECT_STREQ(FamilyName(c.code), c.name) << std::hex << int{c.code};
  }
  for (std::uint8_t unknown : {0x00, 0x27, 0x7F, 0xFF}) EXPECT_EQ(FamilyName(unknown), nullptr) << int{unknown};
}

TEST(Families, TheFiveThermometerFamiliesAreReadAndNothingElse) {
  int thermometers = 0;
  for (int code = 0; code < 256; ++code) {
    const auto family = static_cast<std::uint8_t>(code);
    const auto layout = ds18x20::LayoutOfFamily(family);
    if (!layout) continue;
    ++thermometers;
    // A sensor that is read must be named in the output.
    EXPECT_NE(FamilyName(family), nullptr) << code;
    EXPECT_EQ(*layout, family == 0x10 ? ds18x20::Layout::HalfDegree : ds18x20::Layout::Sixteenth) << code;
  }
  EXPECT_EQ(thermometers, 5);
  for (std::uint8_t code : {0x10, 0x22, 0x28, 0x3B, 0x42}) {
    EXPECT_TRUE(ds18x20::LayoutOfFamily(code).has_value()) << int{code};
  }
}

}  // namespace
}  // namespace onewire
