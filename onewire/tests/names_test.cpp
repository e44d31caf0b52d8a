// ROM codes as people write them, and the names file.
#include "names.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "sealed_bytes.h"

namespace onewire {
namespace {

const RomCode kB20 = ds18x20::testing::Rom(0x28, 0x0000F6E5D4C3B2A1);  // 28A1B2C3D4E5F6AC

TEST(ParseRomText, TakesTheThreeSpellingsAndRefusesDamagedCodes) {
  const struct {
    const char* text;
    std::optional<RomCode> rom;
  } cases[] = {
      {"28A1B2C3D4E5F6AC", kB20},
      {"28a1b2c3d4e5f6ac", kB20},
      {"28.A1B2C3D4E5F6", kB20},      // OWFS: the serial number in bus order, no CRC
      {"28-f6e5d4c3b2a1", kB20},      // Linux w1: the serial number as one number
      {"28A1B2C3D4E5F6AD", std::nullopt},  // the CRC byte does not hold
      {"0000000000000000", std::nullopt},  // holds its CRC, but no device carries it
      {"28A1B2C3D4E5F6A", std::nullopt},
      {"28A1B2C3D4E5F6ACx", std::nullopt},
      {"28:A1B2C3D4E5F6", std::nullopt},
      {"28.A1B2C3D4E5G6", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseRomText(c.text), c.rom) << c.text;
}

TEST(ParseNames, ReadsCodesAndNamesAndSaysWhereALineIsWrong) {
  const struct {
    const char* text;
    const char* error;  // empty: parsed
  } cases[] = {
      {"# sensors\n\n28A1B2C3D4E5F6AC  kitchen window \r\n  \t\n", ""},
      {"28.A1B2C3D4E5F6\tkitchen window\n", ""},
      {"28A1B2C3D4E5F6AC\n", "names:1: a ROM code needs a name after it"},
      {"# x\n28A1B2C3D4E5F6AD kitchen window\n", "names:2: '28A1B2C3D4E5F6AD' is no ROM code"},
      {"28A1B2C3D4E5F6AC kitchen window\n28-f6e5d4c3b2a1 other\n", "names:2: 28A1B2C3D4E5F6AC is named 'kitchen window'"},
      {"28A1B2C3D4E5F6AC kitchen window\n10B0A000080208B9 kitchen window\n",
       "names:2: the name 'kitchen window' is given to 28A1B2C3D4E5F6AC already"},
      {"10B0A000080208B9 28A1B2C3D4E5F6AC\n", "names:1: the name '28A1B2C3D4E5F6AC' reads as a ROM code"},
      {"28A1B2C3D4E5F6AC a\x01" "b\n", "names:1: the name holds a control character"},
  };
  for (const auto& c : cases) {
    SensorNames names;
    const std::string error = ParseNames(c.text, "names", &names);
    if (c.error[0] == '\0') {
      EXPECT_EQ(error, "") << c.text;
      ASSERT_NE(names.NameOf(kB20), nullptr) << c.text;
      EXPECT_EQ(*names.NameOf(kB20), "kitchen window");
      EXPECT_EQ(names.RomOf("kitchen window"), kB20);
    } else {
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
  }
}

TEST(NamesFile, DefaultPathFollowsTheBaseDirectoryRules) {
  EXPECT_EQ(DefaultNamesPath("/home/u/.cfg", "/home/u"), "/home/u/.cfg/owtool/names");
  EXPECT_EQ(DefaultNamesPath(nullptr, "/home/u"), "/home/u/.config/owtool/names");
  EXPECT_EQ(DefaultNamesPath("relative", "/home/u"), "/home/u/.config/owtool/names");
  EXPECT_EQ(DefaultNamesPath("", nullptr), "");
}

TEST(NamesFile, AMissingDefaultFileIsNoErrorButAMissingNamedOneIs) {
  const std::string missing = "/nonexistent-owtool-test/names";
  SensorNames names;
  EXPECT_EQ(LoadNames(missing, false, &names), "");
  EXPECT_TRUE(names.Empty());
  EXPECT_EQ(LoadNames(missing, true, &names).rfind("cannot read the names file " + missing + ": ", 0), 0u);

  char path[] = "/tmp/owtool-names-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::ofstream(path) << "28A1B2C3D4E5F6AC kitchen\n";
  EXPECT_EQ(LoadNames(path, true, &names), "");
  EXPECT_EQ(names.RomOf("kitchen"), kB20);
  std::remove(path);
}

}  // namespace
}  // namespace onewire
