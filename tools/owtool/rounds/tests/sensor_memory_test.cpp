// The memory file as the next run, and an older owtool, read it back.
#include "sensor_memory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "sealed_bytes.h"

namespace owtool {
namespace {

using ds18x20::testing::Rom;

// What a memory at path recalls; a failure fails the test.
RememberedSensors Recalled(const std::string& path) {
  RememberedSensors remembered;
  EXPECT_EQ(MakeFileSensorMemory(path)->Recall(&remembered), "");
  return remembered;
}

class SensorMemoryFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/owtool-memory-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    path_ = folder_ + "/owtool/sensors/ttyUSB0";
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string Contents() const {
    std::ifstream file(path_);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }

  std::string folder_;
  std::string path_;
};

TEST_F(SensorMemoryFile, KeepsTheSensorsAndWhichAreParasitePowered) {
  const onewire::RomCode kitchen = Rom(0x28, 1);
  const onewire::RomCode cellar = Rom(0x28, 2);
  const onewire::RomCode porch = Rom(0x10, 3);
  const RememberedSensors kept{{kitchen, cellar, porch}, {cellar}};

  const auto memory = MakeFileSensorMemory(path_);
  EXPECT_EQ(memory->Remember(kept), "");
  EXPECT_EQ(Recalled(path_), kept);

  // An older owtool takes every line that is a code, and skips the rest:
  // it reads the same sensors, in the same order.
  std::istringstream lines(Contents());
  std::vector<onewire::RomCode> olderReads;
  for (std::string line; std::getline(lines, line);) {
    if (const auto rom = onewire::ParseRomText(line)) olderReads.push_back(*rom);
  }
  EXPECT_EQ(olderReads, kept.sensors) << Contents();
}

TEST_F(SensorMemoryFile, AFileFromAnOlderOwtoolRecallsItsSensorsAsPowered) {
  const auto memory = MakeFileSensorMemory(path_);
  ASSERT_EQ(memory->Remember({{Rom(0x28, 1)}, {}}), "");
  std::ofstream(path_) << onewire::RomText(Rom(0x28, 1)) << "\n" << onewire::RomText(Rom(0x10, 2)) << "\n";
  RememberedSensors recalled;
  ASSERT_EQ(memory->Recall(&recalled), "");
  EXPECT_EQ(recalled.sensors, (std::vector<onewire::RomCode>{Rom(0x28, 1), Rom(0x10, 2)}));
  EXPECT_TRUE(recalled.parasites.empty());
}

// Somebody who can write to the cache folder put a link where the old code
// wrote its new file (PATH.new): the write went through it, over the file
// it points to. Now the new file is one that nobody can name beforehand.
TEST_F(SensorMemoryFile, AWriteNeverGoesThroughANameMadeBeforehand) {
  const RememberedSensors kept{{Rom(0x28, 1)}, {}};
  ASSERT_EQ(MakeFileSensorMemory(path_)->Remember(kept), "");  // makes the folders
  const std::string victim = folder_ + "/victim";
  std::ofstream(victim) << "precious\n";
  for (const char* suffix : {".new", ".tmp", "~", ".XXXXXX"}) {
    ASSERT_EQ(symlink(victim.c_str(), (path_ + suffix).c_str()), 0) << suffix;
  }

  EXPECT_EQ(MakeFileSensorMemory(path_)->Remember({{Rom(0x28, 2), Rom(0x10, 3)}, {}}), "");

  std::ifstream file(victim);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "precious\n");
  EXPECT_EQ(Recalled(path_).sensors, (std::vector<onewire::RomCode>{Rom(0x28, 2), Rom(0x10, 3)}));
  // Nothing of the write is left behind but the memory and the links.
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder_ + "/owtool/sensors")) {
    ++entries;
    EXPECT_TRUE(entry.path() == path_ || entry.is_symlink()) << entry.path();
  }
  EXPECT_EQ(entries, 5u);
}

// What stands in the memory's place and is no memory is reported, never
// waited on (a FIFO) or read without end (/dev/zero); a file that is not
// there yet is no memory, and no error.
TEST_F(SensorMemoryFile, WhatIsNoMemoryFileIsReportedAtOnce) {
  ASSERT_EQ(MakeFileSensorMemory(path_)->Remember({{Rom(0x28, 1)}, {}}), "");
  const std::string fifo = folder_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string large = folder_ + "/large";
  std::ofstream(large) << std::string(kLargestMemoryFile + 1, '\n');
  const struct {
    std::string target;  // what the memory's name links to
    std::string problem;
  } cases[] = {
      {fifo, "cannot read the memory file " + path_ + ": it is a FIFO, not a regular file"},
      {"/dev/zero", "cannot read the memory file " + path_ + ": it is a device, not a regular file"},
      {large, "the memory file " + path_ + " is larger than 64 KiB"},
      {folder_ + "/missing", ""},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(path_);
    ASSERT_EQ(symlink(c.target.c_str(), path_.c_str()), 0);
    RememberedSensors recalled{{Rom(0x28, 9)}, {}};
    EXPECT_EQ(MakeFileSensorMemory(path_)->Recall(&recalled), c.problem) << c.target;
    EXPECT_EQ(recalled, RememberedSensors{}) << c.target;
  }
}

}  // namespace
}  // namespace owtool
