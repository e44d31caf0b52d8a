// The simulator's line physics and devices, byte by byte, without a driver.
#include <gtest/gtest.h>

#include <cmath>

#include "bus_model.h"
#include "sim_config.h"

namespace owsim {
namespace {

constexpr std::uint32_t kSlow = 9600;
constexpr std::uint32_t kFast = 115200;

class Line : public ::testing::Test {
 protected:
  std::uint8_t Reset() { return bus.Echo(kSlow, 0xF0, Tick()); }
  void Write(std::uint8_t value, std::uint32_t baud = kFast) {
    for (int i = 0; i < 8; ++i) bus.Echo(baud, ((value >> i) & 1) ? 0xFF : 0x00, Tick());
  }
  std::uint8_t Read() {
    std::uint8_t value = 0;
    for (int i = 0; i < 8; ++i) {
      if (bus.Echo(kFast, 0xFF, Tick()) & 1) value = static_cast<std::uint8_t>(value | (1 << i));
    }
    return value;
  }
  std::uint64_t Tick() { return nowUs += 100; }

  BusModel bus;
  std::uint64_t nowUs = 0;
};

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
    double read;  // what a reader computes from the scratchpad
  };
  for (const Case& c : {Case{DeviceKind::DS18B20, 125, 125}, Case{DeviceKind::DS18B20, 25.0625, 25.0625},
                        Case{DeviceKind::DS18B20, -10.125, -10.125}, Case{DeviceKind::DS18B20, -60, -55},
                        Case{DeviceKind::DS18B20, 20.01, 20.0}, Case{DeviceKind::DS18S20, 85, 85},
                        Case{DeviceKind::DS18S20, -25, -25}, Case{DeviceKind::DS18S20, 0.5, 0.5},
                        Case{DeviceKind::DS18S20, 23.9, 23.875}}) {
    Thermometer t(c.kind, MakeRomCode(0x28, 1), c.celsius);
    const auto before = t.Scratchpad(0);
    EXPECT_EQ(before[0] | before[1] << 8, c.kind == DeviceKind::DS18B20 ? 0x0550 : 0x00AA);
    EXPECT_DOUBLE_EQ(t.ConvertedValue(), c.read) << c.celsius;
  }
}

TEST(SimConfig, DeviceSpecifications) {
  struct Case {
    const char* text;
    bool ok;
  };
  for (const Case& c : {Case{"DS18B20:23.5", true}, Case{"ds18s20:-10.5", true}, Case{"DS18B20:-55", true},
                        Case{"DS18B20:125.5", false}, Case{"DS18B20:nan", false}, Case{"DS18B20:", false},
                        Case{"DS18B20:1e2", true}, Case{"DS2401:20", false}, Case{"DS18B20", false},
                        Case{"DS18B20:20:" /* empty ROM */, false}, Case{"DS18B20:20:28000000000000", false},
                        Case{"DS18B20:20:1:2", false}, Case{"DS18B20: 20", false}}) {
    DeviceSpec device;
    EXPECT_EQ(ParseDeviceSpec(c.text, &device).empty(), c.ok) << c.text;
  }
  const RomCode rom = MakeRomCode(kFamilyDS18S20, 0x123456);
  DeviceSpec device;
  ASSERT_EQ(ParseDeviceSpec("DS18S20:20:" + RomToString(rom), &device), "");
  EXPECT_EQ(device.rom, rom);
  RomCode bad = rom;
  bad[7] ^= 1;
  EXPECT_NE(ParseDeviceSpec("DS18S20:20:" + RomToString(bad), &device).find("CRC"), std::string::npos);
  EXPECT_NE(ParseDeviceSpec("DS18B20:20:" + RomToString(rom), &device), "") << "a DS18S20 code for a DS18B20";
}

TEST(SimConfig, ControlLines) {
  const std::string rom = RomToString(MakeRomCode(kFamilyDS18B20, 9));
  struct Case {
    std::string line;
    ControlCommand::Kind kind;  // Nothing with ok=false: an error
    bool ok;
  };
  for (const Case& c : {Case{"set 21.5", ControlCommand::Set, true}, Case{"set " + rom + " -3", ControlCommand::Set, true},
                        Case{"set", ControlCommand::Nothing, false}, Case{"set abc", ControlCommand::Nothing, false},
                        Case{"attach DS18S20:5", ControlCommand::Attach, true},
                        Case{"detach all", ControlCommand::DetachAll, true},
                        Case{"detach " + rom, ControlCommand::Detach, true},
                        Case{"detach 12", ControlCommand::Nothing, false},
                        Case{"short on", ControlCommand::Short, true}, Case{"short maybe", ControlCommand::Nothing, false},
                        Case{"ADAPTER off", ControlCommand::Adapter, true},
                        Case{"latency 16", ControlCommand::Latency, true},
                        Case{"latency -1", ControlCommand::Nothing, false},
                        Case{"latency 2.5", ControlCommand::Nothing, false},
                        Case{"stall 300 2000", ControlCommand::Stall, true},
                        Case{"stall 300", ControlCommand::Nothing, false},
                        Case{"stall 300 2000 5", ControlCommand::Nothing, false},
                        Case{"usb-frame 16", ControlCommand::UsbFrame, true},
                        Case{"usb-frame Off", ControlCommand::UsbFrame, true},
                        Case{"usb-frame on", ControlCommand::Nothing, false},
                        Case{"usb-frame", ControlCommand::Nothing, false},
                        Case{"  ", ControlCommand::Nothing, true}, Case{"# note", ControlCommand::Nothing, true},
                        Case{"list", ControlCommand::List, true}, Case{"quit now", ControlCommand::Nothing, false},
                        Case{"reboot", ControlCommand::Nothing, false}}) {
    ControlCommand command;
    EXPECT_EQ(ParseControlLine(c.line, &command).empty(), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(command.kind, c.kind) << c.line;
    }
  }
}

TEST(SimConfig, TimingControlLinesCarryTheirMilliseconds) {
  struct Case {
    const char* line;
    bool ok;
    unsigned ms;        // latency, or a stall's
    unsigned duration;  // a stall's
    unsigned usbFrame = 0;
  };
  for (const Case& c : {Case{"latency 0", true, 0, 0}, Case{"latency 10000", true, 10000, 0},
                        Case{"latency 10001", false, 0, 0}, Case{"stall 300 2000", true, 300, 2000},
                        Case{"STALL 0 0", true, 0, 0}, Case{"stall 10000 86400000", true, 10000, 86400000},
                        Case{"stall 10001 1", false, 0, 0}, Case{"stall 1 86400001", false, 0, 0},
                        Case{"stall -1 5", false, 0, 0}, Case{"stall 5 2.5", false, 0, 0},
                        Case{"stall 5 nan", false, 0, 0}, Case{"stall 5 1e3", true, 5, 1000},
                        Case{"usb-frame 16", true, 0, 0, 16}, Case{"usb-frame 10000", true, 0, 0, 10000},
                        Case{"usb-frame off", true, 0, 0, 0}, Case{"usb-frame 0", true, 0, 0, 0},
                        Case{"usb-frame 10001", false, 0, 0}, Case{"usb-frame 1.5", false, 0, 0},
                        Case{"usb-frame 16 off", false, 0, 0}}) {
    ControlCommand command;
    EXPECT_EQ(ParseControlLine(c.line, &command).empty(), c.ok) << c.line;
    if (!c.ok) continue;
    EXPECT_EQ(command.latencyMs, c.ms) << c.line;
    EXPECT_EQ(command.stallDurationMs, c.duration) << c.line;
    EXPECT_EQ(command.usbFrameMs, c.usbFrame) << c.line;
  }
}

TEST(SimConfig, SpikeSchedules) {
  struct Case {
    const char* text;
    bool ok;
    unsigned ms, duration, period;
  };
  for (const Case& c : {Case{"200:500:10000", true, 200, 500, 10000}, Case{"0:1:1", true, 0, 1, 1},
                        Case{"10000:86400000:86400000", true, 10000, 86400000, 86400000},
                        Case{"10001:1:2", false, 0, 0, 0}, Case{"200:0:10000", false, 0, 0, 0},
                        Case{"200:600:500", false, 0, 0, 0} /* longer than its period */,
                        Case{"200:500:86400001", false, 0, 0, 0}, Case{"200:500", false, 0, 0, 0},
                        Case{"200:500:10000:1", false, 0, 0, 0}, Case{"200:500:", false, 0, 0, 0},
                        Case{"a:1:2", false, 0, 0, 0}, Case{"1.5:1:2", false, 0, 0, 0},
                        Case{"", false, 0, 0, 0}}) {
    SpikeSchedule spikes{7, 7, 7};
    EXPECT_EQ(ParseSpikes(c.text, &spikes).empty(), c.ok) << c.text;
    const SpikeSchedule expected = c.ok ? SpikeSchedule{c.ms, c.duration, c.period} : SpikeSchedule{7, 7, 7};
    EXPECT_EQ(spikes.latencyMs, expected.latencyMs) << c.text;
    EXPECT_EQ(spikes.durationMs, expected.durationMs) << c.text;
    EXPECT_EQ(spikes.periodMs, expected.periodMs) << c.text << " (a refused text leaves it as it was)";
  }
}

}  // namespace
}  // namespace owsim
