#include "scratchpad.h"

#include <gtest/gtest.h>

#include <ostream>

#include "sealed_bytes.h"

namespace owtool {
namespace {

using testing::DS18B20Pad;
using testing::DS18S20Pad;

struct DegreesCase {
  const char* what;
  ThermometerLayout layout;
  Scratchpad pad;
  double celsius;
};

std::ostream& operator<<(std::ostream& os, const DegreesCase& c) { return os << c.what; }

class ScratchpadDegrees : public ::testing::TestWithParam<DegreesCase> {};

TEST_P(ScratchpadDegrees, GivesTheSensorsTemperature) {
  const DegreesCase& c = GetParam();
  const Temperature t = DecodeScratchpad(c.layout, c.pad);
  ASSERT_EQ(t.fault, ScratchpadFault::None);
  // Every value here is a sum of binary fractions, held exactly.
  EXPECT_EQ(t.celsius, c.celsius);
}

constexpr auto kSixteenth = ThermometerLayout::Sixteenth;
constexpr auto kHalfDegree = ThermometerLayout::HalfDegree;

// Raw readings from the sensors' data sheets over the whole range.
INSTANTIATE_TEST_SUITE_P(
    DS18B20, ScratchpadDegrees,
    ::testing::Values(DegreesCase{"+125", kSixteenth, DS18B20Pad(0x07D0), 125.0},
                      DegreesCase{"+85 (power-on value)", kSixteenth, DS18B20Pad(0x0550), 85.0},
                      DegreesCase{"+25.0625", kSixteenth, DS18B20Pad(0x0191), 25.0625},
                      DegreesCase{"+10.125", kSixteenth, DS18B20Pad(0x00A2), 10.125},
                      DegreesCase{"+0.5", kSixteenth, DS18B20Pad(0x0008), 0.5},
                      DegreesCase{"0", kSixteenth, DS18B20Pad(0x0000), 0.0},
                      DegreesCase{"-0.0625", kSixteenth, DS18B20Pad(-1), -0.0625},
                      DegreesCase{"-0.5", kSixteenth, DS18B20Pad(-8), -0.5},
                      DegreesCase{"-10.125", kSixteenth, DS18B20Pad(-162), -10.125},
                      DegreesCase{"-25.0625", kSixteenth, DS18B20Pad(-401), -25.0625},
                      DegreesCase{"-55", kSixteenth, DS18B20Pad(-880), -55.0}));

// TEMP_READ - 0.25 + (COUNT_PER_C - COUNT_REMAIN) / COUNT_PER_C, TEMP_READ the
// reading without its half-degree bit, rounded down.
INSTANTIATE_TEST_SUITE_P(
    DS18S20, ScratchpadDegrees,
    ::testing::Values(DegreesCase{"+85 exactly", kHalfDegree, DS18S20Pad(170, 12), 85.0},
                      DegreesCase{"+25 and 9/16 of a count", kHalfDegree, DS18S20Pad(51, 7), 25.3125},
                      DegreesCase{"the half bit gives way to the count", kHalfDegree, DS18S20Pad(50, 7), 25.3125},
                      DegreesCase{"0", kHalfDegree, DS18S20Pad(0, 12), 0.0},
                      DegreesCase{"-0.5", kHalfDegree, DS18S20Pad(-1, 4), -0.5},
                      DegreesCase{"odd negative rounds down, not to zero", kHalfDegree, DS18S20Pad(-13, 10), -6.875},
                      DegreesCase{"-55", kHalfDegree, DS18S20Pad(-110, 12), -55.0},
                      DegreesCase{"COUNT_REMAIN above COUNT_PER_C", kHalfDegree, DS18S20Pad(50, 0x20), 23.75},
                      DegreesCase{"COUNT_PER_C other than 16", kHalfDegree, DS18S20Pad(50, 3, 12), 25.5},
                      DegreesCase{"COUNT_PER_C 0 counts as 16", kHalfDegree, DS18S20Pad(50, 12, 0), 25.0}));

// The same bytes read by the other family's rule: the family decides, not the bytes.
TEST(ScratchpadLayout, FamilyDecidesTheFormula) {
  const Scratchpad pad = DS18S20Pad(51, 7);
  EXPECT_EQ(DecodeScratchpad(ThermometerLayout::Sixteenth, pad).celsius, 51 / 16.0);
  EXPECT_EQ(DecodeScratchpad(ThermometerLayout::HalfDegree, DS18B20Pad(0x0191)).celsius, 200 - 0.25 + 1 / 16.0);
}

struct FaultCase {
  const char* what;
  Scratchpad pad;
  ScratchpadFault fault;
};

std::ostream& operator<<(std::ostream& os, const FaultCase& c) { return os << c.what; }

Scratchpad WithFlippedBit(Scratchpad pad, std::size_t byte, std::uint8_t mask) {
  pad[byte] ^= mask;
  return pad;
}

class ScratchpadFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ScratchpadFaults, AreNoReadingWhateverTheLayout) {
  const FaultCase& c = GetParam();
  EXPECT_EQ(DecodeScratchpad(ThermometerLayout::Sixteenth, c.pad).fault, c.fault);
  EXPECT_EQ(DecodeScratchpad(ThermometerLayout::HalfDegree, c.pad).fault, c.fault);
  EXPECT_STRNE(DescribeFault(c.fault), DescribeFault(ScratchpadFault::None));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScratchpadFaults,
    ::testing::Values(
        FaultCase{"one bit of the reading flipped", WithFlippedBit(DS18B20Pad(0x0191), 0, 0x04),
                  ScratchpadFault::CrcMismatch},
        FaultCase{"the CRC byte itself damaged", WithFlippedBit(DS18B20Pad(0x0191), 8, 0x80),
                  ScratchpadFault::CrcMismatch},
        FaultCase{"a reserved byte damaged", WithFlippedBit(DS18S20Pad(51, 7), 5, 0x01), ScratchpadFault::CrcMismatch},
        FaultCase{"nobody answered: all 0xFF", Scratchpad{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                  ScratchpadFault::NoAnswer},
        FaultCase{"line held low: all zero, CRC and all", Scratchpad{}, ScratchpadFault::AllZero}));

// The judgment by family: the power-on value, and the bits a lower
// resolution leaves undefined.
struct ThermometerCase {
  const char* what;
  std::uint8_t family;
  Scratchpad pad;
  ScratchpadFault fault;
  double celsius;
  int bits;
};

std::ostream& operator<<(std::ostream& os, const ThermometerCase& c) { return os << c.what; }

class ThermometerJudgment : public ::testing::TestWithParam<ThermometerCase> {};

TEST_P(ThermometerJudgment, TellsPowerOnFromMeasurementAndHonoursTheResolution) {
  const ThermometerCase& c = GetParam();
  const Temperature t = DecodeThermometer(c.family, c.pad);
  EXPECT_EQ(t.fault, c.fault);
  if (c.fault == ScratchpadFault::None) {
    EXPECT_EQ(t.celsius, c.celsius);
    EXPECT_EQ(t.resolutionBits, c.bits);
  }
}

Scratchpad WithByte(Scratchpad pad, std::size_t index, std::uint8_t value) {
  pad[index] = value;
  std::array<std::uint8_t, 8> data{};
  for (std::size_t i = 0; i < 8; ++i) data[i] = pad[i];
  return testing::Sealed(data);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ThermometerJudgment,
    ::testing::Values(
        ThermometerCase{"DS18B20 power-on value", 0x28, testing::DS18B20PowerOnPad(), ScratchpadFault::PowerOnValue, 0,
                        0},
        ThermometerCase{"DS18B20 at a real 85.0", 0x28, DS18B20Pad(0x0550), ScratchpadFault::None, 85.0, 12},
        ThermometerCase{"DS18B20 at 85.0625 with byte 6 at 0x0F", 0x28, DS18B20Pad(0x0551), ScratchpadFault::None,
                        85.0625, 12},
        ThermometerCase{"another reading whose byte 6 is 0x0C", 0x28, DS18B20Pad(0x0194), ScratchpadFault::None, 25.25,
                        12},
        ThermometerCase{"a DS18S20 at its power-on value reads as 85", 0x10, DS18S20Pad(170, 12), ScratchpadFault::None,
                        85.0, 12},
        ThermometerCase{"9 bits: three undefined low bits cleared", 0x28, DS18B20Pad(0x0197, 9), ScratchpadFault::None,
                        25.0, 9},
        ThermometerCase{"10 bits, negative", 0x28, DS18B20Pad(-163, 10), ScratchpadFault::None, -10.25, 10},
        ThermometerCase{"11 bits", 0x22, DS18B20Pad(0x00A3, 11), ScratchpadFault::None, 10.125, 11},
        ThermometerCase{"the power-on register under another byte 6 and config", 0x28,
                        WithByte(DS18B20Pad(0x0550), 4, 0x1F), ScratchpadFault::None, 85.0, 9}));

TEST(ConversionTime, FollowsTheResolution) {
  EXPECT_EQ(ConversionTimeMs(ThermometerLayout::Sixteenth, 9), 94u);
  EXPECT_EQ(ConversionTimeMs(ThermometerLayout::Sixteenth, 10), 188u);
  EXPECT_EQ(ConversionTimeMs(ThermometerLayout::Sixteenth, 11), 376u);
  EXPECT_EQ(ConversionTimeMs(ThermometerLayout::Sixteenth, 12), 750u);
  EXPECT_EQ(ConversionTimeMs(ThermometerLayout::HalfDegree, 9), 750u);
}

}  // namespace
}  // namespace owtool
