// The memory file as the next run, and an older owtool, read it back.
#include "sensor_memory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "sealed_bytes.h"

namespace owtool {
namespace {

using ds18x20::testing::Rom;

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
  EXPECT_EQ(MakeFileSensorMemory(path_)->Recall(), kept);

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
  const RememberedSensors recalled = memory->Recall();
  EXPECT_EQ(recalled.sensors, (std::vector<onewire::RomCode>{Rom(0x28, 1), Rom(0x10, 2)}));
  EXPECT_TRUE(recalled.parasites.empty());
}

}  // namespace
}  // namespace owtool
