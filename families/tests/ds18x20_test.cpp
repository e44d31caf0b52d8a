#include "ds18x20.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "sealed_bytes.h"

namespace ds18x20 {
namespace {

using testing::DS18B20Pad;
using testing::DS18S20Pad;

struct DegreesCase {
  const char* what;
  Layout layout;
  Scratchpad pad;
  double celsius;
};

std::ostream& operator<<(std::ostream& os, const DegreesCase& c) { return os << c.what; }

class ScratchpadDegrees : public ::testing::TestWithParam<DegreesCase> {};

TEST_P(ScratchpadDegrees, GivesTheSensorsTemperature) {
  const DegreesCase& c = GetParam();
  const Temperature t = DecodeScratchpad(c.layout, c.pad);
  ASSERT_EQ(t.fault, Fault::None);
  // Every value here is a sum of binary fractions, held exactly.
  EXPECT_EQ(t.celsius, c.celsius);
}

constexpr auto kSixteenth = Layout::Sixteenth;
constexpr auto kHalfDegree = Layout::HalfDegree;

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
                      // The part fixes COUNT_PER_C at 16: byte 7 is not trusted.
                      DegreesCase{"byte 7 other than 16", kHalfDegree, DS18S20Pad(50, 3, 12), 25.5625},
                      DegreesCase{"byte 7 zero", kHalfDegree, DS18S20Pad(50, 12, 0), 25.0}));

// The same bytes read by the other family's rule: the family decides, not the bytes.
TEST(ScratchpadLayout, FamilyDecidesTheFormula) {
  const Scratchpad pad = DS18S20Pad(51, 7);
  EXPECT_EQ(DecodeScratchpad(Layout::Sixteenth, pad).celsius, 51 / 16.0);
  EXPECT_EQ(DecodeScratchpad(Layout::HalfDegree, DS18B20Pad(0x0191)).celsius, 200 - 0.25 + 1 / 16.0);
}

struct FaultCase {
  const char* what;
  Scratchpad pad;
  Fault fault;
};

std::ostream& operator<<(std::ostream& os, const FaultCase& c) { return os << c.what; }

Scratchpad WithFlippedBit(Scratchpad pad, std::size_t byte, std::uint8_t mask) {
  pad[byte] ^= mask;
  return pad;
}

class ScratchpadFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ScratchpadFaults, AreNoReadingWhateverTheLayout) {
  const FaultCase& c = GetParam();
  EXPECT_EQ(DecodeScratchpad(Layout::Sixteenth, c.pad).fault, c.fault);
  EXPECT_EQ(DecodeScratchpad(Layout::HalfDegree, c.pad).fault, c.fault);
  EXPECT_STRNE(DescribeFault(c.fault), DescribeFault(Fault::None));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScratchpadFaults,
    ::testing::Values(
        FaultCase{"one bit of the reading flipped", WithFlippedBit(DS18B20Pad(0x0191), 0, 0x04),
                  Fault::CrcMismatch},
        FaultCase{"the CRC byte itself damaged", WithFlippedBit(DS18B20Pad(0x0191), 8, 0x80),
                  Fault::CrcMismatch},
        FaultCase{"a reserved byte damaged", WithFlippedBit(DS18S20Pad(51, 7), 5, 0x01), Fault::CrcMismatch},
        FaultCase{"nobody answered: all 0xFF", Scratchpad{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                  Fault::NoAnswer},
        FaultCase{"line held low: all zero, CRC and all", Scratchpad{}, Fault::AllZero}));

// The judgment by family: every failed conversion told from a reading, and
// the bits a lower resolution leaves undefined, for what the reader knows of
// the conversion behind the bytes.
constexpr ConversionsSeen kFirstRead{false, false};   // nothing converted by this run yet
constexpr ConversionsSeen kAfterOurs{true, false};    // after a conversion this run started
constexpr ConversionsSeen kConfirmed{true, true};     // and the one before it read 85.0 too

struct ThermometerCase {
  const char* what;
  std::uint8_t family;
  Scratchpad pad;
  ConversionsSeen seen;
  Fault fault;
  double celsius;
  int bits;
};

std::ostream& operator<<(std::ostream& os, const ThermometerCase& c) { return os << c.what; }

class ThermometerJudgment : public ::testing::TestWithParam<ThermometerCase> {};

TEST_P(ThermometerJudgment, TellsFailedConversionsFromReadingsAndHonoursTheResolution) {
  const ThermometerCase& c = GetParam();
  const Temperature t = DecodeThermometer(c.family, c.pad, ReadingRules{}, c.seen);
  EXPECT_EQ(t.fault, c.fault);
  if (c.fault == Fault::None) {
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

// What a DS18B20 reads after a conversion that lost its power: 0x07FF with
// byte 6 at its power-on 0x0C.
Scratchpad PowerLostPad() { return WithByte(DS18B20Pad(0x07FF), 6, 0x0C); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ThermometerJudgment,
    ::testing::Values(
        ThermometerCase{"DS18B20 power-on value, first read", 0x28, testing::DS18B20PowerOnPad(), kFirstRead,
                        Fault::PowerOnValue, 0, 0},
        ThermometerCase{"DS18B20 power-on value after our conversion", 0x28, testing::DS18B20PowerOnPad(),
                        kAfterOurs, Fault::PowerLost, 0, 0},
        ThermometerCase{"DS18B20 0x07FF after our conversion", 0x28, PowerLostPad(), kAfterOurs, Fault::PowerLost,
                        0, 0},
        ThermometerCase{"DS18B20 0x07FF on the first read", 0x28, PowerLostPad(), kFirstRead, Fault::PowerLost, 0,
                        0},
        ThermometerCase{"DS1822 power-on value after our conversion", 0x22, testing::DS18B20PowerOnPad(),
                        kAfterOurs, Fault::PowerLost, 0, 0},
        ThermometerCase{"DS1825 power-on value", 0x3B, testing::DS18B20PowerOnPad(), kFirstRead,
                        Fault::PowerOnValue, 0, 0},
        ThermometerCase{"DS28EA00 0x07FF", 0x42, PowerLostPad(), kAfterOurs, Fault::PowerLost, 0, 0},
        ThermometerCase{"DS18B20 at a real 85.0", 0x28, DS18B20Pad(0x0550), kAfterOurs, Fault::None, 85.0, 12},
        ThermometerCase{"DS18B20 at 85.0625 with byte 6 at 0x0F", 0x28, DS18B20Pad(0x0551), kAfterOurs,
                        Fault::None, 85.0625, 12},
        ThermometerCase{"another reading whose byte 6 is 0x0C", 0x28, DS18B20Pad(0x0194), kAfterOurs, Fault::None,
                        25.25, 12},
        ThermometerCase{"a DS18S20 at 85.0 before any conversion", 0x10, DS18S20Pad(170, 12), kFirstRead,
                        Fault::PowerOnValue, 0, 0},
        ThermometerCase{"a DS18S20 at 85.0 after one conversion", 0x10, DS18S20Pad(170, 12), kAfterOurs,
                        Fault::Unconfirmed, 0, 0},
        ThermometerCase{"a DS18S20 at 85.0 confirmed by the next", 0x10, DS18S20Pad(170, 12), kConfirmed,
                        Fault::None, 85.0, 12},
        ThermometerCase{"a DS18S20 at 84.9375 needs no confirming", 0x10, DS18S20Pad(170, 13), kAfterOurs,
                        Fault::None, 84.9375, 12},
        ThermometerCase{"9 bits: three undefined low bits cleared", 0x28, DS18B20Pad(0x0197, 9), kAfterOurs,
                        Fault::None, 25.0, 9},
        ThermometerCase{"10 bits, negative", 0x28, DS18B20Pad(-163, 10), kAfterOurs, Fault::None, -10.25, 10},
        ThermometerCase{"11 bits", 0x22, DS18B20Pad(0x00A3, 11), kAfterOurs, Fault::None, 10.125, 11},
        ThermometerCase{"the power-on register under another byte 6 and config", 0x28,
                        WithByte(DS18B20Pad(0x0550), 4, 0x1F), kAfterOurs, Fault::None, 85.0, 9}));

// MAX31850 thermocouple scratchpads: bytes 0 and 1 the thermocouple in
// quarter degrees above a fault bit, bytes 2 and 3 the cold junction in
// sixteenths above three fault bits, byte 4 the address pins under four
// reserved 1s. It shares family 0x3B with the DS1825.
Scratchpad Max31850Pad(double thermocouple, double coldJunction, std::uint8_t faults, std::uint8_t address = 0x05) {
  // Two's complement registers shifted as unsigned: a negative value shifted
  // left is undefined in C++17.
  const auto tc =
      static_cast<std::uint16_t>(static_cast<std::uint16_t>(static_cast<std::int16_t>(thermocouple * 4)) << 2);
  const auto cj =
      static_cast<std::uint16_t>(static_cast<std::uint16_t>(static_cast<std::int16_t>(coldJunction * 16)) << 4);
  const std::uint8_t faultBit = faults != 0 ? 0x01 : 0x00;
  return testing::Sealed({static_cast<std::uint8_t>((tc & 0xFF) | faultBit), static_cast<std::uint8_t>(tc >> 8),
                          static_cast<std::uint8_t>((cj & 0xFF) | faults), static_cast<std::uint8_t>(cj >> 8),
                          static_cast<std::uint8_t>(0xF0 | address), 0xFF, 0xFF, 0xFF});
}

TEST(Thermocouple, ReadsQuarterDegreesAndItsFaults) {
  const struct {
    const char* what;
    Scratchpad pad;
    Fault fault;
    double celsius;
  } cases[] = {
      {"+1000.00", Max31850Pad(1000.0, 25.0, 0), Fault::None, 1000.0},
      {"+100.75", Max31850Pad(100.75, 25.0625, 0), Fault::None, 100.75},
      {"-0.25", Max31850Pad(-0.25, 21.5, 0), Fault::None, -0.25},
      {"-250.00", Max31850Pad(-250.0, -10.0, 0), Fault::None, -250.0},
      {"open", Max31850Pad(0, 25.0, 0x01), Fault::ThermocoupleOpen, 0},
      {"short to ground", Max31850Pad(0, 25.0, 0x02), Fault::ThermocoupleShortToGround, 0},
      {"short to the supply", Max31850Pad(0, 25.0, 0x04), Fault::ThermocoupleShortToSupply, 0},
  };
  for (const auto& c : cases) {
    for (ReadingRules::LayoutFrom from : {ReadingRules::LayoutFrom::Family, ReadingRules::LayoutFrom::Bytes}) {
      const Temperature t = DecodeThermometer(0x3B, c.pad, ReadingRules{from, {}}, kAfterOurs);
      EXPECT_EQ(t.layout, Layout::Thermocouple) << c.what;
      EXPECT_EQ(t.fault, c.fault) << c.what;
      if (c.fault == Fault::None) {
        EXPECT_EQ(t.celsius, c.celsius) << c.what;
      }
      EXPECT_FALSE(t.alarms.has_value()) << c.what << ": bytes 2 and 3 are the cold junction, not TH and TL";
    }
  }
  // A DS1825 with its address pins set keeps bit 7 of its configuration at 0.
  const Scratchpad ds1825 = WithByte(DS18B20Pad(0x0191), 4, 0x7F & (0x70 | 0x0A));
  EXPECT_EQ(LayoutOf(0x3B, ds1825, ReadingRules{}), Layout::Sixteenth);
  EXPECT_EQ(DecodeThermometer(0x3B, ds1825, ReadingRules{}, kAfterOurs).celsius, 25.0625);
  EXPECT_EQ(ConversionTimeMs(Layout::Thermocouple, 14), 100u);
}

TEST(AlarmLimits, AreTheSignedBytesTwoAndThree) {
  const Scratchpad pad = WithByte(WithByte(DS18B20Pad(0x0191), 2, 0x1E), 3, 0xF6);  // TH +30, TL -10
  const Temperature t = DecodeThermometer(0x28, pad, ReadingRules{}, kAfterOurs);
  ASSERT_TRUE(t.alarms.has_value());
  EXPECT_EQ(t.alarms->high, 30);
  EXPECT_EQ(t.alarms->low, -10);
  const Temperature s20 = DecodeThermometer(0x10, DS18S20Pad(51, 7), ReadingRules{}, kAfterOurs);
  ASSERT_TRUE(s20.alarms.has_value());
  EXPECT_EQ(s20.alarms->high, 0x4B);
  EXPECT_EQ(s20.alarms->low, 0x46);
}

TEST(AlarmLimits, ComparesTheWholeDegreesAsThePartDoes) {
  const AlarmLimits limits{-10, 30};
  const struct {
    double celsius;
    bool alarm;
  } cases[] = {{29.9375, false}, {30.0, true}, {-9.0, false}, {-9.5, true}, {-10.0, true}, {0.0, false}};
  for (const auto& c : cases) EXPECT_EQ(InAlarm(c.celsius, limits), c.alarm) << c.celsius;
}

TEST(Configuration, SetsTheResolutionBits) {
  for (int bits = 9; bits <= 12; ++bits) {
    const Scratchpad pad = WithByte(DS18B20Pad(0x0191), 4, ConfigurationFor(bits));
    EXPECT_EQ(ResolutionBits(Layout::Sixteenth, pad), bits);
  }
  EXPECT_EQ(ConfigurationFor(12), 0x7F);
  EXPECT_EQ(ConfigurationFor(9), 0x1F);
}

TEST(ConversionTime, FollowsTheResolution) {
  EXPECT_EQ(ConversionTimeMs(Layout::Sixteenth, 9), 94u);
  EXPECT_EQ(ConversionTimeMs(Layout::Sixteenth, 10), 188u);
  EXPECT_EQ(ConversionTimeMs(Layout::Sixteenth, 11), 376u);
  EXPECT_EQ(ConversionTimeMs(Layout::Sixteenth, 12), 750u);
  EXPECT_EQ(ConversionTimeMs(Layout::HalfDegree, 9), 750u);
}

// heatview read its sensor by a rule of its own before the family layer:
// the layout from byte 4 and COUNT_PER_C fixed at 16. For every scratchpad a
// real part can send, the layer gives the very same double.
double HeatviewRuleBefore(const Scratchpad& pad) {
  int raw = pad[0] | (pad[1] << 8);
  if (raw & 0x8000) raw -= 0x10000;
  if (pad[4] & 0x80) return std::floor(raw / 2.0) - 0.25 + (16.0 - pad[6]) / 16.0;
  return raw / 16.0;
}

TEST(HeatviewRule, EveryRealScratchpadGivesTheSameDegrees) {
  int checked = 0;
  // DS18B20 over -55..+125 in sixteenths, at every resolution, byte 6 as the part fills it.
  for (int raw = -55 * 16; raw <= 125 * 16; ++raw) {
    for (int bits = 9; bits <= 12; ++bits) {
      const Scratchpad pad = testing::DS18B20Pad(static_cast<std::int16_t>(raw), bits);
      ASSERT_EQ(CheckScratchpad(pad), Fault::None) << raw;
      ASSERT_EQ(Degrees(LayoutOfScratchpad(pad), pad), HeatviewRuleBefore(pad)) << raw << " at " << bits;
      ++checked;
    }
  }
  // DS18S20 over -55..+125 in half degrees, with every COUNT_REMAIN from 0 to 16.
  for (int raw = -55 * 2; raw <= 125 * 2; ++raw) {
    for (int countRemain = 0; countRemain <= 16; ++countRemain) {
      const Scratchpad pad = testing::DS18S20Pad(static_cast<std::int16_t>(raw), static_cast<std::uint8_t>(countRemain));
      ASSERT_EQ(CheckScratchpad(pad), Fault::None) << raw;
      ASSERT_EQ(Degrees(LayoutOfScratchpad(pad), pad), HeatviewRuleBefore(pad)) << raw << " remain " << countRemain;
      ++checked;
    }
  }
  // Both power-on values.
  for (const Scratchpad& pad : {testing::DS18B20PowerOnPad(), testing::DS18S20Pad(0x00AA, 0x0C)}) {
    EXPECT_EQ(Degrees(LayoutOfScratchpad(pad), pad), HeatviewRuleBefore(pad));
  }
  EXPECT_EQ(checked, 2881 * 4 + 361 * 17);
}

// The text that heatview showed before the layer took it over: tenths,
// halves away from zero on the exact value.
std::string TenthsBefore(double value) {
  int exponent = 0;
  const double fraction = std::frexp(std::fabs(value), &exponent);
  const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  const int shift = 53 - exponent;
  std::uint64_t tenths = 0;
  if (shift <= 57) {
    const std::uint64_t scaled = 10 * mantissa;
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    tenths = (scaled >> shift) + ((scaled & ((half << 1) - 1)) >= half ? 1 : 0);
  }
  return std::string(value < 0 && tenths != 0 ? "-" : "") + std::to_string(tenths / 10) + "." +
         std::to_string(tenths % 10);
}

TEST(FixedText, OneDecimalIsWhatHeatviewShowedBefore) {
  std::vector<double> values = {0.0, -0.0, 0.05, -0.05, 0.15, 0.25, -0.25, 23.25, 23.35, 99.95, -0.04, 1e-300,
                                 0.049999999999999996, 125.0, -55.0, 999.95};
  for (int sixteenths = -55 * 16; sixteenths <= 125 * 16; ++sixteenths) values.push_back(sixteenths / 16.0);
  for (int i = -20000; i <= 20000; ++i) values.push_back(i * 0.01);
  for (int i = -2000; i <= 2000; ++i) values.push_back(i * 0.05);
  for (double value : values) EXPECT_EQ(FixedText(value, 1, "."), TenthsBefore(value)) << value;
}

TEST(FixedText, RoundsTheExactValueHalvesAwayFromZero) {
  const struct {
    double value;
    int decimals;
    const char* text;
  } cases[] = {
      {23.125, 2, "23.13"},      {-10.125, 2, "-10.13"},  {0.125, 2, "0.13"},  {2.675, 2, "2.67"},  // 2.67499999...
      {-0.00001, 4, "0.0000"},   {9.99995, 4, "10.0000"} /* 9.99995000000000011 */, {9.99994, 4, "9.9999"},  {9.999951, 4, "10.0000"},
      {25.0625, 4, "25.0625"},   {0.5, 0, "1"},           {-0.5, 0, "-1"},     {1e20, 1, "100000000000000000000.0"},
      {1.0 / 3.0, 9, "0.333333333"},
  };
  for (const auto& c : cases) EXPECT_EQ(FixedText(c.value, c.decimals, "."), c.text) << c.value;
  EXPECT_EQ(FixedText(-1.25, 1, "Â·"), "-1Â·" "3");
}

TEST(FullResolutionText, KeepsEverySixteenthAndNoMore) {
  const struct {
    double degrees;
    const char* shown;
  } cases[] = {
      {25.0625, "25.0625"}, {23.125, "23.125"}, {-10.125, "-10.125"}, {0.375, "0.375"}, {85.0, "85.0"},
      {125.0, "125.0"},     {-55.0, "-55.0"},   {0.0, "0.0"},         {-0.0625, "-0.0625"},
      {-0.00001, "0.0"},    {25.0 - 0.25 + 7.0 / 12.0, "25.3333"},    {13.775, "13.775"}, {70.7, "70.7"},
  };
  for (const auto& c : cases) EXPECT_EQ(FullResolutionText(c.degrees), c.shown) << c.degrees;
}

}  // namespace
}  // namespace ds18x20
