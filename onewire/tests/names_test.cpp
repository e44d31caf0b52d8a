// ROM codes as people write them, and the names file.
#include "names.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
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
      // A byte-order mark before the first line is no part of it.
      {"\xEF\xBB\xBF" "28A1B2C3D4E5F6AC kitchen window\n", ""},
      {"# x\n\xEF\xBB\xBF" "28A1B2C3D4E5F6AC kitchen window\n", "names:2: '\xEF\xBB\xBF" "28A1B2C3D4E5F6AC' is no ROM code"},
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

// A name reaches terminals, JSON, MQTT and Prometheus: it is UTF-8 text that
// shows as what it holds. One Latin-1 byte would break every scrape.
TEST(ParseNames, ANameIsUtf8TextWithNoControlCharacter) {
  const struct {
    const char* name;
    const char* problem;  // empty: taken
  } cases[] = {
      {"K\xC3\xBC" "che", ""},                       // Küche
      {"\xE6\xB8\xA9\xE5\xBA\xA6", ""},             // two CJK characters
      {"cellar \xF0\x9F\x8C\xA1", ""},                // a four-byte character
      {"a\xC2\xA0" "b", ""},                          // U+00A0, the first above C1
      {"K\xFC" "che", "the name is not valid UTF-8 text"},  // Latin-1
      {"caf\xC3", "the name is not valid UTF-8 text"},      // cut short
      {"\xC0\xAF" "etc", "the name is not valid UTF-8 text"},  // overlong '/'
      {"\xE0\x80\xAF" "etc", "the name is not valid UTF-8 text"},
      {"x\xED\xA0\x80", "the name is not valid UTF-8 text"},  // a surrogate
      {"x\xF4\x90\x80\x80", "the name is not valid UTF-8 text"},  // beyond U+10FFFF
      {"x\xBF" "y", "the name is not valid UTF-8 text"},     // a lone continuation byte
      {"a\x7F" "b", "the name holds a control character (U+007F)"},
      {"a\xC2\x85" "b", "the name holds a control character (U+0085)"},  // C1: next line
      {"a\xC2\x9F" "b", "the name holds a control character (U+009F)"},
      {"kitchen\xE2\x80\xAE" "rellec", "the name holds a control character (U+202E)"},  // right-to-left override
      {"\xE2\x80\xAA" "x", "the name holds a control character (U+202A)"},
      {"\xE2\x81\xA6" "x\xE2\x81\xA9", "the name holds a control character (U+2066)"},  // isolates
      {"x\xE2\x80\x8F", "the name holds a control character (U+200F)"},  // right-to-left mark
      {"x\xD8\x9C", "the name holds a control character (U+061C)"},       // Arabic letter mark
      {"a\tb", "the name holds a control character (U+0009)"},
  };
  for (const auto& c : cases) {
    SensorNames names;
    const std::string error = ParseNames(std::string("28A1B2C3D4E5F6AC ") + c.name + "\n", "names", &names);
    if (c.problem[0] == '\0') {
      EXPECT_EQ(error, "") << c.name;
      ASSERT_NE(names.NameOf(kB20), nullptr) << c.name;
      EXPECT_EQ(*names.NameOf(kB20), c.name);
    } else {
      EXPECT_EQ(error, std::string("names:1: ") + c.problem) << c.name;
      EXPECT_TRUE(names.Empty()) << c.name;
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

// A FIFO in the names file's place held every command until somebody wrote
// to it; /dev/zero fed it without end. Named or found by default, such a
// file is refused at once, and so is a file too large to be one.
TEST(NamesFile, WhatIsNoRegularFileIsRefusedAtOnceEvenAsTheDefault) {
  char folder[] = "/tmp/owtool-names-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string fifo = std::string(folder) + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string large = std::string(folder) + "/large";
  {
    std::ofstream file(large);
    const std::string line = "# " + std::string(1000, 'x') + "\n";
    while (file.tellp() <= static_cast<std::streamoff>(kLargestNamesFile)) file << line;
  }
  const struct {
    std::string path;
    std::string problem;
  } cases[] = {
      {fifo, "cannot read the names file " + fifo + ": it is a FIFO, not a regular file"},
      {"/dev/zero", "cannot read the names file /dev/zero: it is a device, not a regular file"},
      {folder, "cannot read the names file " + std::string(folder) + ": it is a directory, not a regular file"},
      {large, "the names file " + large + " is larger than 1 MiB"},
  };
  for (const auto& c : cases) {
    for (bool mustExist : {true, false}) {
      SensorNames names;
      EXPECT_EQ(LoadNames(c.path, mustExist, &names), c.problem) << c.path << " named: " << mustExist;
    }
  }
  std::remove(fifo.c_str());
  std::remove(large.c_str());
  rmdir(folder);
}

}  // namespace
}  // namespace onewire
