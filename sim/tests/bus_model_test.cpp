// The simulator's line physics and devices, byte by byte, without a driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "bus_model.h"
#include "line_master.h"

namespace owsim {
namespace {

class Line : public ::testing::Test, protected Master {};

int RawOf(const std::array<std::uint8_t, 9>& pad) { return pad[0] | pad[1] << 8; }

TEST_F(Line, ResetEchoShowsPresenceOnlyWithDevices) {
  EXPECT_EQ(Reset(), 0xF0) << "nobody answers: the echo comes back unchanged";
  bus.Attach(DeviceKind::DS18B20, MakeRomCode(kFamilyDS18B20, 1), 20);
  const std::uint8_t echo = Reset();
  EXPECT_GE(echo, 0x10);
  EXPECT_LE(echo, 0xE0);
  bus.SetShorted(true);
  EXPECT_EQ(Reset(), 0x00);
}

TEST_F(Line, SlotEchoesFollowTheWaveform) {
  struct Case {
    std::uint32_t baud;
    std::uint8_t sent;
    std::uint8_t echo;  // with no device on the line, the echo is what was sent
  };
  for (const Case& c : {Case{kFast, 0xFF, 0xFF}, Case{kFast, 0x00, 0x00}, Case{kSlow, 0x81, 0x81},
                        Case{kFast, 0x5A, 0x5A}}) {
    EXPECT_EQ(bus.Echo(c.baud, c.sent, Tick()), c.echo);
  }
}

TEST_F(Line, ADeviceSendingAZeroPullsTheReadSlotsEchoLow) {
  const RomCode rom = MakeRomCode(kFamilyDS18B20, 0x0102);
  bus.Attach(DeviceKind::DS18B20, rom, 20);
  Reset();
  Write(0x33);  // Read ROM: the family byte 0x28 starts with a 0 bit
  const std::uint8_t echo = bus.Echo(kFast, 0xFF, Tick());
  EXPECT_EQ(echo & 1, 0);
  EXPECT_NE(echo, 0x00) << "the device lets go within the slot";
}

TEST_F(Line, ReadRomMatchRomAndSkipRom) {
  const RomCode a = MakeRomCode(kFamilyDS18B20, 0xA);
  const RomCode b = MakeRomCode(kFamilyDS18S20, 0xB);
  bus.Attach(DeviceKind::DS18B20, a, 20).SetConversionScale(0);
  bus.Attach(DeviceKind::DS18S20, b, -3.5).SetConversionScale(0);

  Reset();
  Write(0x33);
  RomCode read{};
  for (auto& x : read) x = Read();
  RomCode wiredAnd{};
  for (int i = 0; i < 8; ++i) wiredAnd[i] = a[i] & b[i];
  EXPECT_EQ(read, wiredAnd) << "two devices answering at once: wired-AND";

  Reset();
  Write(0xCC);
  Write(0x44);
  Reset();
  Write(0x55);
  for (std::uint8_t x : b) Write(x);
  Write(0xBE);
  std::uint8_t pad[9];
  for (auto& x : pad) x = Read();
  EXPECT_EQ(Crc8(pad, 8), pad[8]);
  EXPECT_EQ(pad[4], 0xFF) << "the DS18S20 layout";
  const int raw = static_cast<std::int16_t>(pad[0] | pad[1] << 8);
  EXPECT_DOUBLE_EQ((raw >> 1) - 0.25 + (16 - pad[6]) / 16.0, -3.5);
  EXPECT_EQ(Read(), 0xFF) << "past the scratchpad the device lets the line go";
}

TEST_F(Line, BytesAtTheWrongSpeedAreOtherSlots) {
  // 0xFF at 9600 baud holds the line low for a whole bit time: a write-0 slot.
  bus.Attach(DeviceKind::DS18B20, MakeRomCode(kFamilyDS18B20, 1), 20);
  Reset();
  Write(0xCC, kSlow);  // every slot reads as 0: command 0x00, which nobody knows
  Write(0xBE);
  EXPECT_EQ(Read(), 0xFF) << "no device answers a command it never received";
}

TEST_F(Line, ConversionsTakeTheirTimeByResolution) {
  auto& sensor = bus.Attach(DeviceKind::DS18B20, MakeRomCode(kFamilyDS18B20, 1), 25.0625);
  Reset();
  Write(0xCC);
  Write(0x4E);  // TH, TL, configuration: 9 bits
  Write(0x11);
  Write(0x22);
  Write(0x1F);
  Reset();
  Write(0xCC);
  Write(0x44);
  EXPECT_EQ(Read() & 1, 0) << "busy";
  nowUs += 94'000;
  EXPECT_EQ(Read() & 1, 1) << "93.75 ms at 9 bits";
  const auto pad = sensor.Scratchpad(nowUs);
  EXPECT_EQ(pad[2], 0x11);
  EXPECT_EQ(pad[4], 0x1F);
  EXPECT_EQ(static_cast<std::int16_t>(pad[0] | pad[1] << 8), 400) << "25.0625 to 9 bits: 25.0";

  Reset();
  Write(0xCC);
  Write(0xB8);  // Recall: the EEPROM's 0x7F configuration comes back
  EXPECT_EQ(sensor.Scratchpad(nowUs)[4], 0x7F);
}

TEST(Thermometer, PowersUpAt85AndEncodesTemperaturesAsTheDataSheetsDo) {
  struct Case {
    DeviceKind kind;
    double celsius;
    double read;        // what a reader computes from the scratchpad
    int raw;            // the temperature register after a conversion
    std::uint8_t byte6; // DS18B20: 0x10 less the register's low nibble; DS18S20: COUNT_REMAIN
  };
  for (const Case& c : {Case{DeviceKind::DS18B20, 125, 125, 0x07D0, 0x10},
                        Case{DeviceKind::DS18B20, 85, 85, 0x0550, 0x10} /* a real 85: not the power-on 0x0C */,
                        Case{DeviceKind::DS18B20, 25.0625, 25.0625, 0x0191, 0x0F},
                        Case{DeviceKind::DS18B20, -10.125, -10.125, 0xFF5E, 0x02},
                        Case{DeviceKind::DS18B20, -60, -55, 0xFC90, 0x10},
                        Case{DeviceKind::DS18B20, 20.01, 20.0, 0x0140, 0x10},
                        Case{DeviceKind::DS18S20, 85, 85, 0x00AA, 0x0C} /* as at power-on: the part's nature */,
                        Case{DeviceKind::DS18S20, -25, -25, 0xFFCE, 0x0C},
                        Case{DeviceKind::DS18S20, 0.5, 0.5, 0x0001, 0x04},
                        Case{DeviceKind::DS18S20, 23.9, 23.875, 0x0030, 0x0E}}) {
    Master line;
    const std::uint8_t family = c.kind == DeviceKind::DS18B20 ? kFamilyDS18B20 : kFamilyDS18S20;
    auto& sensor = line.bus.Attach(c.kind, MakeRomCode(family, 1), c.celsius);
    sensor.SetConversionScale(0);
    const auto before = line.ReadScratchpad();
    EXPECT_EQ(RawOf(before), c.kind == DeviceKind::DS18B20 ? 0x0550 : 0x00AA) << c.celsius;
    EXPECT_EQ(before[6], 0x0C) << c.celsius;
    EXPECT_EQ(before[7], 0x10) << c.celsius;
    EXPECT_EQ(Crc8(before.data(), 8), before[8]) << c.celsius;

    line.Convert();
    const auto after = line.ReadScratchpad();
    EXPECT_EQ(RawOf(after), c.raw) << c.celsius;
    EXPECT_EQ(after[6], c.byte6) << c.celsius;
    EXPECT_EQ(after[7], 0x10) << c.celsius;
    EXPECT_EQ(Crc8(after.data(), 8), after[8]) << c.celsius;
    EXPECT_DOUBLE_EQ(sensor.ConvertedValue(), c.read) << c.celsius;
  }
}

TEST(Thermometer, ABrownOutSpoilsItsConversionsWithThePowerOnScratchpadAndTheEepromSettings) {
  struct Case {
    const char* name;
    DeviceKind kind;
    double celsius;
    bool copied;  // the written TH, TL and configuration were copied to the EEPROM before
    std::array<std::uint8_t, 8> powerOn;  // the scratchpad after a spoiled conversion, less its CRC
    int raw;                              // and after a real one
    std::uint8_t byte6;
  };
  // Written: TH 0x11, TL 0x22 and, on the DS18B20, 9 bits (0x1F).
  for (const Case& c :
       {Case{"DS18B20 settings lost", DeviceKind::DS18B20, 21.5, false,
             {0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10}, 0x0158, 0x08},
        Case{"DS18B20 settings kept", DeviceKind::DS18B20, -10.125, true,
             {0x50, 0x05, 0x11, 0x22, 0x1F, 0xFF, 0x0C, 0x10}, 0xFF60 /* 9 bits: -10.125 to -10.0 */, 0x10},
        Case{"DS18S20 settings lost", DeviceKind::DS18S20, 23.5, false,
             {0xAA, 0x00, 0x4B, 0x46, 0xFF, 0xFF, 0x0C, 0x10}, 0x002F, 0x04},
        Case{"DS18S20 settings kept", DeviceKind::DS18S20, 23.5, true,
             {0xAA, 0x00, 0x11, 0x22, 0xFF, 0xFF, 0x0C, 0x10}, 0x002F, 0x04}}) {
    Master line;
    const std::uint8_t family = c.kind == DeviceKind::DS18B20 ? kFamilyDS18B20 : kFamilyDS18S20;
    const RomCode rom = MakeRomCode(family, 7);
    line.bus.Attach(c.kind, rom, c.celsius).SetConversionScale(0);
    line.Reset();
    line.Write(0xCC);
    line.Write(0x4E);
    line.Write(0x11);
    line.Write(0x22);
    if (c.kind == DeviceKind::DS18B20) line.Write(0x1F);
    if (c.copied) {
      line.Reset();
      line.Write(0xCC);
      line.Write(0x48);
    }
    line.Convert();  // a real conversion first: the spoiled ones must undo it

    ASSERT_TRUE(line.bus.BrownOut(rom, 2)) << c.name;
    for (int spoiled = 0; spoiled < 2; ++spoiled) {
      line.Convert();
      const auto pad = line.ReadScratchpad();
      EXPECT_TRUE(std::equal(c.powerOn.begin(), c.powerOn.end(), pad.begin())) << c.name << ", conversion " << spoiled;
      EXPECT_EQ(Crc8(pad.data(), 8), pad[8]) << c.name;
    }
    line.Convert();
    const auto pad = line.ReadScratchpad();
    EXPECT_EQ(RawOf(pad), c.raw) << c.name << ": the brown-outs are used up";
    EXPECT_EQ(pad[6], c.byte6) << c.name;
    EXPECT_EQ(Crc8(pad.data(), 8), pad[8]) << c.name;
  }
}

TEST_F(Line, ABrownOutOrderReachesItsDeviceOrAllAndZeroTakesItBack) {
  const RomCode a = MakeRomCode(kFamilyDS18B20, 1);
  const RomCode b = MakeRomCode(kFamilyDS18S20, 2);
  auto& first = bus.Attach(DeviceKind::DS18B20, a, 20);
  auto& second = bus.Attach(DeviceKind::DS18S20, b, 20);
  struct Case {
    std::optional<RomCode> rom;
    unsigned conversions;
    bool found;
    unsigned firstLeft, secondLeft;
  };
  for (const Case& c : {Case{a, 3, true, 3, 0}, Case{std::nullopt, 2, true, 2, 2}, Case{b, 0, true, 2, 0},
                        Case{MakeRomCode(kFamilyDS18B20, 3), 5, false, 2, 0} /* nobody: nothing changes */,
                        Case{std::nullopt, 0, true, 0, 0}}) {
    EXPECT_EQ(bus.BrownOut(c.rom, c.conversions), c.found);
    EXPECT_EQ(first.BrownOutsLeft(), c.firstLeft);
    EXPECT_EQ(second.BrownOutsLeft(), c.secondLeft);
  }
}

}  // namespace
}  // namespace owsim
