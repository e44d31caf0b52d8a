// Parasite power behind a passive adapter: the idle line powers the parts,
// and every reset or time slot while they convert or write their EEPROM
// takes that work away; behind an active master only its strong pull-up
// powers them. Data sheet times throughout, on the virtual clock.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "bus_model.h"
#include "line_master.h"

namespace owsim {
namespace {

constexpr std::uint64_t kConversionUs = 750'000;  // 12 bits
constexpr std::uint64_t kCopyUs = 10'000;

DeviceOptions Parasite(bool on) {
  DeviceOptions options;
  options.parasite = on;
  return options;
}

int RawOf(const std::array<std::uint8_t, 9>& pad) { return pad[0] | pad[1] << 8; }

TEST(Parasite, ReadPowerSupplyHoldsTheReadSlotsLowOnlyForParasiteParts) {
  struct Case {
    std::vector<bool> parasite;  // one device each
    std::uint8_t read;           // the byte read after Skip ROM, B4h
  };
  for (const Case& c : {Case{{false}, 0xFF}, Case{{true}, 0x00}, Case{{false, true}, 0x00} /* wired-AND */,
                        Case{{false, false}, 0xFF}}) {
    Master line;
    for (std::size_t i = 0; i < c.parasite.size(); ++i) {
      line.bus.Attach(DeviceKind::DS18B20, MakeRomCode(kFamilyDS18B20, i + 1), 20, Parasite(c.parasite[i]));
    }
    line.Command({0xB4});
    EXPECT_EQ(line.Read(), c.read) << c.parasite.size() << " devices";
  }
}

// The trap: a parasite part cannot answer a poll, so the poll reads done at
// once; and the poll's own slot cut the supply, so the conversion is lost.
TEST(Parasite, APollReadsDoneAtOnceAndCostsTheConversion) {
  for (bool parasite : {false, true}) {
    Master line;
    auto& sensor = line.bus.Attach(DeviceKind::DS18B20, MakeRomCode(kFamilyDS18B20, 1), 21.5, Parasite(parasite));
    line.Command({0x44});
    EXPECT_EQ(line.ReadSlot(), parasite) << (parasite ? "parasite" : "powered") << ": the first poll";
    line.nowUs += kConversionUs;
    const auto pad = line.ReadScratchpad();
    EXPECT_EQ(RawOf(pad), parasite ? 0x0550 : 0x0158) << (parasite ? "parasite" : "powered");
    EXPECT_EQ(pad[6], parasite ? 0x0C : 0x08) << "a lost conversion leaves the power-up scratchpad";
    EXPECT_EQ(sensor.Supply().conversionsLost, parasite ? 1u : 0u);
    EXPECT_EQ(sensor.Supply().conversionsCompleted, parasite ? 0u : 1u);
  }
}

// A conversion already run, a new temperature, a second conversion, and then
// the line goes low (or not) while it runs.
TEST(Parasite, ALowLineDuringAConversionKeepsTheOldValue) {
  struct Case {
    const char* name;
    bool parasite;
    std::uint64_t lowAfterUs;  // 0: the line stays idle
    int raw;                   // read after the conversion's time
    std::uint64_t lost;
  };
  for (const Case& c : {Case{"idle line", true, 0, 0x01E0, 0}, Case{"reset at 400 ms", true, 400'000, 0x0140, 1},
                        Case{"reset just before the end", true, kConversionUs - 200, 0x0140, 1},
                        Case{"reset after the end", true, kConversionUs + 1, 0x01E0, 0},
                        Case{"powered part", false, 400'000, 0x01E0, 0}}) {
    Master line;
    auto& sensor = line.bus.Attach(DeviceKind::DS18B20, MakeRomCode(kFamilyDS18B20, 1), 20, Parasite(c.parasite));
    line.Command({0x44});
    line.nowUs += kConversionUs;
    sensor.Scratchpad(line.nowUs);  // the first conversion ends, at 20 degrees
    sensor.SetTemperature(30);
    line.Command({0x44});
    const std::uint64_t started = line.nowUs;
    if (c.lowAfterUs != 0) {
      line.nowUs = started + c.lowAfterUs - 100;  // the reset's slot comes at the next tick
      line.Reset();
    }
    line.nowUs = started + 2 * kConversionUs;
    EXPECT_EQ(RawOf(line.ReadScratchpad()), c.raw) << c.name;
    EXPECT_EQ(sensor.Supply().conversionsLost, c.lost) << c.name;
    EXPECT_EQ(line.bus.Stats().parasiteLosses, c.lost) << c.name;
  }
}

// Copy Scratchpad writes the EEPROM for 10 ms; Recall shows what it holds.
TEST(Parasite, CopyScratchpadTakesTenMillisecondsAndAParasitePartNeedsTheLineIdle) {
  struct Case {
    const char* name;
    bool parasite;
    std::uint64_t recallAfterUs;  // the reset before Recall E2 comes then
    std::uint8_t th;              // TH after the recall
  };
  for (const Case& c : {Case{"powered, recalled after the write", false, kCopyUs + 100, 0x11},
                        Case{"powered, recalled during the write", false, 5'000, 0x4B} /* not yet written */,
                        Case{"parasite, idle through the write", true, kCopyUs + 100, 0x11},
                        Case{"parasite, a reset during the write", true, 5'000, 0x4B}}) {
    Master line;
    auto& sensor = line.bus.Attach(DeviceKind::DS18B20, MakeRomCode(kFamilyDS18B20, 1), 20, Parasite(c.parasite));
    line.Command({0x4E, 0x11, 0x22, 0x1F});
    line.Command({0x48});
    const std::uint64_t started = line.nowUs;
    line.nowUs = started + c.recallAfterUs - 100;
    line.Command({0xB8});
    EXPECT_EQ(line.ReadScratchpad()[2], c.th) << c.name;
    line.nowUs += 2 * kCopyUs;
    line.Command({0xB8});  // a second look, long after: a lost write stays lost
    const bool lost = c.parasite && c.recallAfterUs < kCopyUs;
    EXPECT_EQ(line.ReadScratchpad()[2], lost ? 0x4B : 0x11) << c.name;
    EXPECT_EQ(sensor.Supply().copiesLost, lost ? 1u : 0u) << c.name;
    EXPECT_EQ(sensor.Supply().copiesCompleted, lost ? 0u : 1u) << c.name;
  }
}

// Family D parts do not work on parasite power: D1 leaves the line floating,
// D2 pulls it low for good. Powered, both answer.
TEST(Parasite, FamilyDPartsFailOnParasitePowerEachInItsWay) {
  struct Case {
    DeviceKind kind;
    bool parasite;
    std::uint8_t resetEcho;  // 0xF0: nobody there; 0x00: the line is held low
    bool present;
  };
  for (const Case& c : {Case{DeviceKind::DS18B20_D1, true, 0xF0, false}, Case{DeviceKind::DS18B20_D2, true, 0x00, false},
                        Case{DeviceKind::DS18B20_D1, false, 0, true}, Case{DeviceKind::DS18B20_D2, false, 0, true},
                        Case{DeviceKind::DS18B20_C, true, 0, true} /* works on parasite power */}) {
    Master line;
    line.bus.Attach(c.kind, DefaultRomCode(c.kind, 0), 20, Parasite(c.parasite));
    const std::uint8_t echo = line.Reset();
    if (c.present) {
      EXPECT_TRUE(echo >= 0x10 && echo <= 0xE0) << KindName(c.kind) << " echo " << int{echo};
    } else {
      EXPECT_EQ(echo, c.resetEcho) << KindName(c.kind);
    }
  }
}

// A D2 on parasite power takes the line down as a short does: every echo
// reads 0x00, and a parasite part beside it loses its conversion.
TEST(Parasite, ALineHeldLowReadsZeroAndStarvesParasiteParts) {
  for (bool byD2 : {true, false}) {
    Master line;
    auto& sensor = line.bus.Attach(DeviceKind::DS18B20, MakeRomCode(kFamilyDS18B20, 1), 20, Parasite(true));
    line.Command({0x44});
    if (byD2) {
      line.bus.Attach(DeviceKind::DS18B20_D2, DefaultRomCode(DeviceKind::DS18B20_D2, 0), 20, Parasite(true));
    } else {
      line.bus.SetShorted(true);
    }
    EXPECT_EQ(line.Reset(), 0x00) << (byD2 ? "D2" : "short");
    EXPECT_EQ(sensor.Supply().conversionsLost, 1u) << (byD2 ? "D2" : "short");
  }
}

// Behind an active master the weak pull-up powers nothing: Convert T
// completes only under a strong pull-up that follows the command's last slot
// within 10 us and lasts the whole conversion.
TEST(Parasite, BehindAnActiveMasterOnlyAStrongPullUpInTimeAndLongEnoughCarriesTheConversion) {
  constexpr double kSlotUs = 65;
  struct Case {
    const char* name;
    std::uint64_t gapUs;     // from the end of the last slot to the pull-up
    std::uint64_t lengthUs;  // of the pull-up; 0: none
    bool converts;
  };
  for (const Case& c : {Case{"at once, long enough", 0, kConversionUs, true},
                        Case{"within 10 us", 10, kConversionUs, true},
                        Case{"11 us late", 11, kConversionUs, false},
                        Case{"too short", 0, kConversionUs - 1000, false},
                        Case{"none", 0, 0, false}}) {
    BusModel bus;
    bus.SetParasiteSupply(ParasiteSupply::StrongPullUp);
    auto& sensor = bus.Attach(DeviceKind::DS18B20, MakeRomCode(kFamilyDS18B20, 1), 20, Parasite(true));
    std::uint64_t nowUs = 0;
    const double resetSamples[1] = {512 + 72};
    ASSERT_EQ(bus.DriveLow(nowUs, 512, 1096, resetSamples, 1), 0) << "a presence pulse";
    nowUs += 1096;
    for (std::uint8_t command : {std::uint8_t{0xCC}, std::uint8_t{0x44}}) {
      for (int i = 0; i < 8; ++i) {
        const bool one = ((command >> i) & 1) != 0;
        const double sample = 11;
        bus.DriveLow(nowUs, one ? 8 : 60, kSlotUs, &sample, 1);
        nowUs += static_cast<std::uint64_t>(kSlotUs);
      }
    }
    if (c.lengthUs > 0) bus.StrongPullUp(nowUs + c.gapUs, nowUs + c.gapUs + c.lengthUs);
    bus.Settle(nowUs + 2 * kConversionUs);
    EXPECT_EQ(sensor.Supply().conversionsLost, c.converts ? 0u : 1u) << c.name;
    EXPECT_EQ(RawOf(sensor.Scratchpad(nowUs + 2 * kConversionUs)), c.converts ? 0x0140 : 0x0550) << c.name;
  }
}

TEST(BrownOut, AGenuineDs18b20CanEndUnfinishedAt07FFTheOthersComeBackFromPowerUp) {
  struct Case {
    DeviceKind kind;
    BrownOutEnding ending;
    std::vector<std::uint8_t> pad;  // bytes 0-7 after the spoiled conversion
  };
  // Written first: TH 0x11, TL 0x22 and 9 bits, not copied to the EEPROM.
  for (const Case& c :
       {Case{DeviceKind::DS18B20, BrownOutEnding::Unfinished07FF, {0xFF, 0x07, 0x11, 0x22, 0x1F, 0xFF, 0x0C, 0x10}},
        Case{DeviceKind::DS18B20_A1, BrownOutEnding::Unfinished07FF, {0xFF, 0x07, 0x11, 0x22, 0x1F, 0xFF, 0x0C, 0x10}},
        Case{DeviceKind::DS18B20, BrownOutEnding::PowerUp, {0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10}},
        Case{DeviceKind::DS18S20, BrownOutEnding::Unfinished07FF, {0xAA, 0x00, 0x4B, 0x46, 0xFF, 0xFF, 0x0C, 0x10}},
        Case{DeviceKind::DS18B20_B1, BrownOutEnding::Unfinished07FF, {0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10}},
        Case{DeviceKind::DS18B20_D1, BrownOutEnding::Unfinished07FF, {0x90, 0x01, 0x55, 0x05, 0x7F, 0x7E, 0x81, 0x66}}}) {
    Master line;
    const RomCode rom = DefaultRomCode(c.kind, 0);
    line.bus.Attach(c.kind, rom, 21.5).SetConversionScale(0);
    line.Command({0x4E, 0x11, 0x22, 0x1F});
    line.Convert();
    ASSERT_TRUE(line.bus.BrownOut(rom, 1, c.ending));
    line.Convert();
    const auto pad = line.ReadScratchpad();
    EXPECT_EQ(std::vector<std::uint8_t>(pad.begin(), pad.begin() + 8), c.pad) << KindName(c.kind);
    EXPECT_EQ(Crc8(pad.data(), 8), pad[8]);
  }
}

}  // namespace
}  // namespace owsim
