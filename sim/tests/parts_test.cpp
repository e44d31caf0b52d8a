// Each part as a master sees it through the data sheet's commands: its codes,
// its scratchpad at power-up and after a conversion, how it takes a Write
// Scratchpad, and how long it converts.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

#include "bus_model.h"
#include "line_master.h"
#include "parts.h"

namespace owsim {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Part(const std::array<std::uint8_t, 9>& pad, std::size_t from, std::size_t to) {
  return Bytes(pad.begin() + static_cast<std::ptrdiff_t>(from), pad.begin() + static_cast<std::ptrdiff_t>(to));
}

const DeviceKind kClones[] = {DeviceKind::DS18B20_A1, DeviceKind::DS18B20_B1, DeviceKind::DS18B20_B2,
                              DeviceKind::DS18B20_C,  DeviceKind::DS18B20_D1, DeviceKind::DS18B20_D2};

// The survey's example codes, CRC byte and all, are the first default codes:
// a check of the CRC against codes read from real parts too.
TEST(Parts, TheFirstDefaultCodeOfEachFamilyIsTheSurveysExample) {
  struct Case {
    DeviceKind kind;
    const char* example;
  };
  for (const Case& c : {Case{DeviceKind::DS18B20_A1, "28139BBB0B00001F"}, Case{DeviceKind::DS18B20_B1, "28AA3C61551401F0"},
                        Case{DeviceKind::DS18B20_B2, "28FF7C5A611604EE"}, Case{DeviceKind::DS18B20_C, "28FF641DCD96F201"},
                        Case{DeviceKind::DS18B20_D1, "28481B7791170255"},
                        Case{DeviceKind::DS18B20_D2, "2890FE7997000320"}}) {
    EXPECT_EQ(RomToString(DefaultRomCode(c.kind, 0)), c.example) << KindName(c.kind);
  }
}

// The family whose narrowest pattern fits the code: the survey's patterns
// overlap (28-FF-64 codes are C, other 28-FF codes B2; B1's second pattern
// takes any code), so a reader goes by the narrowest.
DeviceKind NarrowestFamily(const RomCode& rom) {
  const std::string code = RomToString(rom);
  DeviceKind best = DeviceKind::DS18B20;
  std::size_t fewest = 15;
  for (DeviceKind kind : kClones) {
    for (const char* pattern : PartOf(kind).romPatterns) {
      if (pattern == nullptr) continue;
      std::size_t wild = 0;
      bool fits = true;
      for (std::size_t i = 0; i < 14; ++i) {
        if (pattern[i] == '?') ++wild;
        else fits = fits && pattern[i] == code[i];
      }
      if (fits && wild < fewest) {
        fewest = wild;
        best = kind;
      }
    }
  }
  return best;
}

TEST(Parts, DefaultCodesAreValidDistinctAndReadAsTheirFamily) {
  for (std::size_t k = 0; k < kDeviceKinds; ++k) {
    const auto kind = static_cast<DeviceKind>(k);
    std::set<RomCode> seen;
    for (unsigned index = 0; index < 600; ++index) {
      const RomCode rom = DefaultRomCode(kind, index);
      ASSERT_EQ(Crc8(rom.data(), 7), rom[7]) << KindName(kind) << " #" << index;
      ASSERT_TRUE(RomFitsPart(rom, kind)) << KindName(kind) << " " << RomToString(rom);
      ASSERT_TRUE(seen.insert(rom).second) << KindName(kind) << " repeats " << RomToString(rom);
      if (std::find(std::begin(kClones), std::end(kClones), kind) != std::end(kClones)) {
        EXPECT_EQ(NarrowestFamily(rom), kind) << RomToString(rom) << " reads as " << KindName(NarrowestFamily(rom));
      }
    }
  }
}

TEST(Parts, CodesOutsideAFamilysPatternsDoNotFitIt) {
  struct Case {
    DeviceKind kind;
    const char* rom;  // 14 digits, the CRC added
    bool fits;
  };
  for (const Case& c : {Case{DeviceKind::DS18B20_A1, "28139BBB0B0001", false}, Case{DeviceKind::DS18B20_B2, "28AA7C5A611604", false},
                        Case{DeviceKind::DS18B20_C, "28FF651DCD96F2", false}, Case{DeviceKind::DS18B20_D1, "28481B46921702", true},
                        Case{DeviceKind::DS18B20_D2, "28297D16A8013C", true}, Case{DeviceKind::DS18B20_D2, "28297D16A9013C", false},
                        Case{DeviceKind::DS1825, "283B0000000000", false}, Case{DeviceKind::MAX31850, "3B010203040506", true}}) {
    auto rom = RomFromString(std::string(c.rom) + "00");
    ASSERT_TRUE(rom.has_value()) << c.rom;
    (*rom)[7] = Crc8(rom->data(), 7);
    EXPECT_EQ(RomFitsPart(*rom, c.kind), c.fits) << KindName(c.kind) << " " << c.rom;
  }
}

struct Wired {
  DeviceKind kind;
  DeviceOptions options;
};

TEST(Parts, PowerUpScratchpads) {
  DeviceOptions address5;
  address5.address = 5;
  DeviceOptions address9;
  address9.address = 9;
  struct Case {
    Wired device;
    Bytes pad;  // bytes 0-7
  };
  const Case cases[] = {
      {{DeviceKind::DS18B20, {}}, {0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10}},
      {{DeviceKind::DS18S20, {}}, {0xAA, 0x00, 0x4B, 0x46, 0xFF, 0xFF, 0x0C, 0x10}},
      {{DeviceKind::DS1822, {}}, {0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10}},
      {{DeviceKind::DS1825, address5}, {0x50, 0x05, 0x4B, 0x46, 0x75, 0xFF, 0x0C, 0x10}},
      {{DeviceKind::MAX31850, address9}, {0x00, 0x00, 0x00, 0x00, 0xF9, 0xFF, 0xFF, 0xFF}},
      {{DeviceKind::DS28EA00, {}}, {0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10}},
      {{DeviceKind::DS18B20_A1, {}}, {0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10}},
      {{DeviceKind::DS18B20_B1, {}}, {0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10}},
      {{DeviceKind::DS18B20_C, {}}, {0x50, 0x05, 0x55, 0x00, 0x7F, 0xFF, 0x0C, 0x10}},
      {{DeviceKind::DS18B20_D1, {}}, {0x90, 0x01, 0x55, 0x05, 0x7F, 0x7E, 0x81, 0x66}},
      {{DeviceKind::DS18B20_D2, {}}, {0x90, 0x01, 0x55, 0x05, 0x7F, 0x7E, 0x81, 0x66}},
  };
  for (const Case& c : cases) {
    Master line;
    line.bus.Attach(c.device.kind, DefaultRomCode(c.device.kind, 0), 20, c.device.options);
    const auto pad = line.ReadScratchpad();
    EXPECT_EQ(Part(pad, 0, 8), c.pad) << KindName(c.device.kind);
    EXPECT_EQ(Crc8(pad.data(), 8), pad[8]) << KindName(c.device.kind);
  }
}

TEST(Parts, ConversionsFillTheRegisterAndByteSixAsEachPartDoes) {
  struct Case {
    DeviceKind kind;
    double celsius;
    int raw;            // bytes 0-1 after the conversion
    std::uint8_t byte6;
  };
  for (const Case& c : {Case{DeviceKind::DS18B20_A1, 10.0625, 0x00A1, 0x0F} /* 0x10 less the low nibble */,
                        Case{DeviceKind::DS1822, -55, 0xFC90, 0x0C} /* reserved bytes stay put */,
                        Case{DeviceKind::DS1825, -30.4375, 0xFE19, 0x0C}, Case{DeviceKind::DS28EA00, 63.0625, 0x03F1, 0x0C},
                        Case{DeviceKind::DS18B20_B1, 21.5, 0x0158, 0x0C}, Case{DeviceKind::DS18B20_B2, -5.25, 0xFFAC, 0x0C},
                        Case{DeviceKind::DS18B20_C, 99.9375, 0x063F, 0x0C}, Case{DeviceKind::DS18B20_D1, 0.5, 0x0008, 0x81},
                        Case{DeviceKind::DS18B20_D2, -20.125, 0xFEBE, 0x81}}) {
    Master line;
    line.bus.Attach(c.kind, DefaultRomCode(c.kind, 0), c.celsius).SetConversionScale(0);
    line.Convert();
    const auto pad = line.ReadScratchpad();
    EXPECT_EQ(pad[0] | pad[1] << 8, c.raw) << KindName(c.kind);
    EXPECT_EQ(pad[6], c.byte6) << KindName(c.kind);
    EXPECT_EQ(Crc8(pad.data(), 8), pad[8]) << KindName(c.kind);
  }
}

// The data sheet's table of thermocouple codes, and the cold junction's
// format with its fault flags.
TEST(Parts, Max31850ScratchpadFollowsTheDataSheetsFormats) {
  struct Case {
    double thermocouple;
    double coldJunction;
    ThermocoupleFault fault;
    Bytes pad;  // bytes 0-4
  };
  for (const Case& c : {Case{100.75, 25.0, ThermocoupleFault::None, {0x4C, 0x06, 0x00, 0x19, 0xF3}},
                        Case{1600, 25.0, ThermocoupleFault::None, {0x00, 0x64, 0x00, 0x19, 0xF3}},
                        Case{-0.25, 25.0, ThermocoupleFault::None, {0xFC, 0xFF, 0x00, 0x19, 0xF3}},
                        Case{-250, -12.5625, ThermocoupleFault::None, {0x60, 0xF0, 0x70, 0xF3, 0xF3}},
                        Case{25, 0.0625, ThermocoupleFault::Open, {0x91, 0x01, 0x11, 0x00, 0xF3}},
                        Case{25, 0.0625, ThermocoupleFault::ShortToGround, {0x91, 0x01, 0x12, 0x00, 0xF3}},
                        Case{25, 0.0625, ThermocoupleFault::ShortToVdd, {0x91, 0x01, 0x14, 0x00, 0xF3}}}) {
    Master line;
    DeviceOptions options;
    options.address = 3;
    options.coldJunction = c.coldJunction;
    options.fault = c.fault;
    auto& sensor = line.bus.Attach(DeviceKind::MAX31850, DefaultRomCode(DeviceKind::MAX31850, 0), c.thermocouple, options);
    sensor.SetConversionScale(0);
    line.Convert();
    line.Command({0x4E, 0x11, 0x22, 0x33});  // no such command: the scratchpad stays as it is
    const auto pad = line.ReadScratchpad();
    EXPECT_EQ(Part(pad, 0, 5), c.pad) << c.thermocouple << " / " << c.coldJunction;
    EXPECT_DOUBLE_EQ(sensor.ConvertedValue(), c.thermocouple);
  }
}

TEST(Parts, WriteScratchpadLandsAsEachPartTakesIt) {
  DeviceOptions address6;
  address6.address = 6;
  struct Case {
    const char* name;
    Wired device;
    Bytes written;  // after Skip ROM, 4Eh; a reset follows
    Bytes pad;      // bytes 2-7 then, and after a conversion at 20.5 degrees
    std::uint8_t byte6After;
  };
  const Case cases[] = {
      {"DS18B20", {DeviceKind::DS18B20, {}}, {0x11, 0x22, 0x1F}, {0x11, 0x22, 0x1F, 0xFF, 0x0C, 0x10}, 0x08},
      {"DS18B20 cut short", {DeviceKind::DS18B20, {}}, {0x11, 0x22}, {0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10}, 0x08},
      {"DS18S20", {DeviceKind::DS18S20, {}}, {0x11, 0x22}, {0x11, 0x22, 0xFF, 0xFF, 0x0C, 0x10}, 0x04},
      {"DS1825 keeps its pins", {DeviceKind::DS1825, address6}, {0x11, 0x22, 0x8F}, {0x11, 0x22, 0x16, 0xFF, 0x0C, 0x10},
       0x0C},
      {"B1: the third byte into byte 6", {DeviceKind::DS18B20_B1, {}}, {0x11, 0x22, 0x3F},
       {0x11, 0x22, 0x3F, 0xFF, 0x3F, 0x10}, 0x3F},
      {"B2: five bytes", {DeviceKind::DS18B20_B2, {}}, {0x11, 0x22, 0x3F, 0xA5, 0x5A},
       {0x11, 0x22, 0x3F, 0xFF, 0xA5, 0x5A}, 0xA5},
      {"C: 12 bits whatever is written", {DeviceKind::DS18B20_C, {}}, {0x11, 0x22, 0x1F},
       {0x11, 0x22, 0x7F, 0xFF, 0x0C, 0x10}, 0x0C},
      {"D2", {DeviceKind::DS18B20_D2, {}}, {0x11, 0x22, 0x5F}, {0x11, 0x22, 0x5F, 0x7E, 0x81, 0x66}, 0x81},
  };
  for (const Case& c : cases) {
    Master line;
    line.bus.Attach(c.device.kind, DefaultRomCode(c.device.kind, 0), 20.5, c.device.options).SetConversionScale(0);
    line.Reset();
    line.Write(0xCC);
    line.Write(0x4E);
    for (std::uint8_t b : c.written) line.Write(b);
    EXPECT_EQ(Part(line.ReadScratchpad(), 2, 8), c.pad) << c.name;
    line.Convert();
    Bytes after = c.pad;
    after[4] = c.byte6After;
    EXPECT_EQ(Part(line.ReadScratchpad(), 2, 8), after) << c.name << ", after a conversion";
  }
}

// Written for 9 bits where a part has the choice; a poll answers busy just
// before the part's time and done just after it.
TEST(Parts, ConversionTimes) {
  DeviceOptions address3;
  address3.address = 3;
  struct Case {
    Wired device;
    std::uint64_t us;
    std::uint8_t config;  // byte 4 as it reads then
  };
  const Case cases[] = {
      {{DeviceKind::DS18B20, {}}, 93'750, 0x1F},       {{DeviceKind::DS18S20, {}}, 750'000, 0xFF},
      {{DeviceKind::DS1822, {}}, 93'750, 0x1F},        {{DeviceKind::DS1825, address3}, 93'750, 0x13},
      {{DeviceKind::MAX31850, address3}, 100'000, 0xF3}, {{DeviceKind::DS28EA00, {}}, 93'750, 0x1F},
      {{DeviceKind::DS18B20_B1, {}}, 93'750, 0x1F},    {{DeviceKind::DS18B20_C, {}}, 30'000, 0x7F},
      {{DeviceKind::DS18B20_D1, {}}, 11'000, 0x1F},    {{DeviceKind::DS18B20_D2, {}}, 523'000, 0x1F},
  };
  for (const Case& c : cases) {
    Master line;
    line.bus.Attach(c.device.kind, DefaultRomCode(c.device.kind, 0), 20, c.device.options);
    line.Command({0x4E, 0x11, 0x22, 0x1F});
    line.Command({0x44});
    const std::uint64_t started = line.nowUs;
    line.nowUs = started + c.us - 1'000;
    EXPECT_FALSE(line.ReadSlot()) << KindName(c.device.kind) << ": done before its time";
    line.nowUs = started + c.us;
    EXPECT_TRUE(line.ReadSlot()) << KindName(c.device.kind) << ": still busy after its time";
    EXPECT_EQ(line.ReadScratchpad()[4], c.config) << KindName(c.device.kind);
  }
}

}  // namespace
}  // namespace owsim
