#include "core/sensor_reading.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "core/reading.h"
#include "crc8_bitwise.h"

namespace heatview {
namespace {

using Scratchpad = std::array<std::uint8_t, ScratchpadSize>;

using testsupport::Crc8Step;

// A scratchpad as the sensor sends it: bytes 0 to 7 and their CRC.
Scratchpad Sealed(std::array<std::uint8_t, 8> data) {
  Scratchpad pad{};
  std::uint8_t crc = 0;
  for (int i = 0; i < 8; ++i) {
    pad[i] = data[i];
    crc = Crc8Step(crc, data[i]);
  }
  pad[8] = crc;
  return pad;
}

Scratchpad DS18B20(std::uint8_t lsb, std::uint8_t msb, std::uint8_t config = 0x7F) {
  return Sealed({lsb, msb, 0x4B, 0x46, config, 0xFF, 0x0C, 0x10});
}

Scratchpad DS18S20(std::uint8_t lsb, std::uint8_t msb, std::uint8_t countRemain) {
  return Sealed({lsb, msb, 0x4B, 0x46, 0xFF, 0xFF, countRemain, 0x10});
}

// One sensor on a scripted bus, reached through the four driver calls.
struct FakeBus {
  bool presence = true;
  Scratchpad scratchpad{};
  int failingByte = -1;  // this read reports failure, its byte intact
  int nextByte = 0;
  std::vector<std::string> traffic;
};

FakeBus* bus = nullptr;

OWBool WLCALL FakeReset(void) {
  bus->traffic.push_back("reset");
  bus->nextByte = 0;
  return bus->presence ? 1 : 0;
}

OWBool WLCALL FakeSend(std::uint32_t value) {
  static const char hex[] = "0123456789ABCDEF";
  bus->traffic.push_back(std::string("send ") + hex[(value >> 4) & 0xF] + hex[value & 0xF]);
  return 1;
}

OWBool WLCALL FakeResive(std::uint8_t* value) {
  bus->traffic.push_back("read");
  const int index = bus->nextByte++;
  *value = index < ScratchpadSize ? bus->scratchpad[index] : 0xFF;
  return index == bus->failingByte ? 0 : 1;
}

void WLCALL FakeCrc(std::uint8_t* crc, std::uint32_t data) {
  *crc = Crc8Step(*crc, static_cast<std::uint8_t>(data));
}

constexpr SensorBus FakeSensorBus = {FakeReset, FakeSend, FakeResive, FakeCrc};

enum class Traffic {
  ReadAndConvert,    // the read, then the next conversion started
  ReadOnly,          // all nine bytes, no conversion
  UpToFailedByte,    // stops at the failed read, no conversion
  ConvertOnly,       // no presence: no read, conversion still started
};

std::vector<std::string> Expected(Traffic kind, int failingByte) {
  std::vector<std::string> t = {"reset"};
  if (kind == Traffic::ConvertOnly) {
    t.insert(t.end(), {"reset", "send CC", "send 44"});
    return t;
  }
  t.insert(t.end(), {"send CC", "send BE"});
  const int reads = kind == Traffic::UpToFailedByte ? failingByte + 1 : ScratchpadSize;
  t.insert(t.end(), reads, "read");
  if (kind == Traffic::ReadAndConvert) t.insert(t.end(), {"reset", "send CC", "send 44"});
  return t;
}

struct ReadCase {
  const char* name;
  bool presence;
  Scratchpad scratchpad;
  int failingByte;
  double result;
  Traffic traffic;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadTemperatureTest : public ::testing::TestWithParam<ReadCase> {
 protected:
  void SetUp() override { bus = &fake; }
  void TearDown() override { bus = nullptr; }
  FakeBus fake;
};

TEST_P(ReadTemperatureTest, ResultAndBusTraffic) {
  const ReadCase& c = GetParam();
  fake.presence = c.presence;
  fake.scratchpad = c.scratchpad;
  fake.failingByte = c.failingByte;

  EXPECT_EQ(ReadTemperature(FakeSensorBus), c.result);
  EXPECT_EQ(fake.traffic, Expected(c.traffic, c.failingByte));
}

const Scratchpad AllOnes = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

Scratchpad Corrupted(Scratchpad pad) {
  pad[8] ^= 0x01;
  return pad;
}

INSTANTIATE_TEST_SUITE_P(
    Scratchpads, ReadTemperatureTest,
    ::testing::Values(
        ReadCase{"DS18B20Negative", true, DS18B20(0x5E, 0xFF), -1, -10.125, Traffic::ReadAndConvert},
        ReadCase{"DS18B20Sixteenths", true, DS18B20(0x91, 0x01), -1, 25.0625, Traffic::ReadAndConvert},
        ReadCase{"DS18S20CountRemain", true, DS18S20(0x33, 0x00, 0x07), -1, 25.3125, Traffic::ReadAndConvert},
        ReadCase{"DS18S20NegativeHalfGoesDown", true, DS18S20(0xF3, 0xFF, 0x0A), -1, -6.875, Traffic::ReadAndConvert},
        ReadCase{"DS18S20HalfBitIgnored", true, DS18S20(0x32, 0x00, 0x07), -1, 25.3125, Traffic::ReadAndConvert},
        ReadCase{"DS18S20CountRemainAbove16", true, DS18S20(0x33, 0x00, 0x20), -1, 23.75, Traffic::ReadAndConvert},
        ReadCase{"DS18B20PowerOnValueNotRangeChecked", true, DS18B20(0x50, 0x05), -1, 85.0, Traffic::ReadAndConvert},
        ReadCase{"DS18B20NineBitLowBitsUsedAsTheyCome", true, DS18B20(0x91, 0x01, 0x1F), -1, 25.0625, Traffic::ReadAndConvert},
        ReadCase{"CrcFailure", true, Corrupted(DS18B20(0x91, 0x01)), -1, NoReading, Traffic::ReadOnly},
        ReadCase{"NobodySendsAfterPresence", true, AllOnes, -1, NoReading, Traffic::ReadOnly},
        ReadCase{"AllZeroPassesCrcButIsNoReading", true, Scratchpad{}, -1, NoReading, Traffic::ReadOnly},
        ReadCase{"FailedByteRead", true, DS18B20(0x91, 0x01), 4, NoReading, Traffic::UpToFailedByte},
        ReadCase{"FailedCrcByteWithGoodData", true, DS18B20(0x91, 0x01), 8, NoReading, Traffic::UpToFailedByte},
        ReadCase{"FirstByteFailsOnZeroLine", true, Scratchpad{}, 0, NoReading, Traffic::UpToFailedByte},
        ReadCase{"NoPresence", false, DS18B20(0x91, 0x01), -1, NoReading, Traffic::ConvertOnly}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// Through the real driver with no port open: every call fails at once, and
// the failure must come out as no reading rather than as a temperature.
TEST(ReadTemperatureDriver, NoOpenPortIsNoReading) {
  EXPECT_EQ(ReadTemperature(), NoReading);
}

}  // namespace
}  // namespace heatview
