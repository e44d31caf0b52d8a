// What owsim takes from outside, as text: device specifications, brown-out
// orders and spike schedules on its command line, and control lines while it
// runs. A refused text says what is wrong and leaves its target as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "bus_model.h"
#include "sim_config.h"

namespace owsim {
namespace {

TEST(SimConfig, DeviceSpecifications) {
  struct Case {
    const char* text;
    bool ok;
  };
  for (const Case& c : {Case{"DS18B20:23.5", true}, Case{"ds18s20:-10.5", true}, Case{"DS18B20:-55", true},
                        Case{"DS18B20:125.5", false}, Case{"DS18B20:nan", false}, Case{"DS18B20:", false},
                        Case{"DS18B20:1e2", false}, Case{"DS2401:20", false}, Case{"DS18B20", false},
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

TEST(SimConfig, DeviceSpecificationsForEveryPartAndOption) {
  const std::string genuine = RomToString(DefaultRomCode(DeviceKind::DS18B20_A1, 3));
  const std::string plain = RomToString(MakeRomCode(kFamilyDS18B20, 0x0102'0000'1234));  // not 28-xx-xx-xx-xx-00-00
  const std::string ds1825 = RomToString(DefaultRomCode(DeviceKind::DS1825, 0));
  struct Case {
    std::string text;
    bool ok;
    DeviceKind kind = DeviceKind::DS18B20;
    DeviceOptions options = {};
  };
  DeviceOptions parasite;
  parasite.parasite = true;
  DeviceOptions pins5;
  pins5.address = 5;
  DeviceOptions thermocouple;
  thermocouple.address = 2;
  thermocouple.coldJunction = -12.5625;
  thermocouple.fault = ThermocoupleFault::Open;
  const Case cases[] = {
      {"DS1822:-55", true, DeviceKind::DS1822},
      {"ds1825:20:address=5", true, DeviceKind::DS1825, pins5},
      {"DS1825:20:" + ds1825 + ":address=5", true, DeviceKind::DS1825, pins5},
      {"MAX31850:20:" + ds1825, true, DeviceKind::MAX31850} /* one family code for both */,
      {"DS1825:20:address=16", false},
      {"DS1825:20:address=", false},
      {"DS18B20:20:address=1", false} /* no address pins */,
      {"MAX31850:1000.75:cold=-12.5625,fault=open,address=2", true, DeviceKind::MAX31850, thermocouple},
      {"MAX31850:-270", true, DeviceKind::MAX31850},
      {"MAX31850:1768.25", false},
      {"MAX31850:20:cold=126", false},
      {"MAX31850:20:fault=maybe", false},
      {"DS18B20:20:cold=20", false},
      {"DS18B20:20:fault=open", false},
      {"DS18B20:130", false},
      {"DS18B20/B1:21.5:parasite", true, DeviceKind::DS18B20_B1, parasite},
      {"ds18b20/d2:21.5:PARASITE", true, DeviceKind::DS18B20_D2, parasite},
      {"DS18B20:20:" + plain + ":parasite", true, DeviceKind::DS18B20, parasite},
      {"DS18B20:20:parasite,parasite", true, DeviceKind::DS18B20, parasite},
      {"DS18B20:20:parasite:" + plain, false} /* the code comes first */,
      {"DS18B20:20:parasite,", false},
      {"DS18B20/C:20:", false},
      {"DS18B20/A1:20:" + genuine, true, DeviceKind::DS18B20_A1},
      {"DS18B20/A1:20:" + plain, false} /* not a genuine part's code */,
      {"DS18B20/E:20", false},
      {"DS28EA00:63.0625", true, DeviceKind::DS28EA00},
      {"DS28EA00:20:" + plain, false},
  };
  for (const Case& c : cases) {
    DeviceSpec device;
    device.celsius = 99;
    EXPECT_EQ(ParseDeviceSpec(c.text, &device).empty(), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(device.celsius, 99) << c.text << ": a refused text leaves it as it was";
      continue;
    }
    EXPECT_EQ(device.kind, c.kind) << c.text;
    EXPECT_EQ(device.options.parasite, c.options.parasite) << c.text;
    EXPECT_EQ(device.options.address, c.options.address) << c.text;
    EXPECT_EQ(device.options.coldJunction, c.options.coldJunction) << c.text;
    EXPECT_EQ(device.options.fault, c.options.fault) << c.text;
  }
  DeviceSpec device;
  EXPECT_NE(ParseDeviceSpec("DS18B20/A1:20:" + plain, &device).find("28????????0000"), std::string::npos)
      << "a code outside the family says which codes it takes";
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
                        Case{"brownout all 3", ControlCommand::BrownOut, true},
                        Case{"BROWNOUT " + rom + " 0", ControlCommand::BrownOut, true},
                        Case{"brownout all", ControlCommand::Nothing, false},
                        Case{"brownout 3", ControlCommand::Nothing, false},
                        Case{"brownout 12 1", ControlCommand::Nothing, false},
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

// Numbers are written in plain decimal: strtod would take "0x1F" as 31 and
// "1e3" as a thousand, which nobody typing them means.
TEST(SimConfig, NumbersArePlainDecimal) {
  const struct {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"31", 31.0},          {"-10.5", -10.5},        {"+5", 5.0},           {"0", 0.0},
      {"-0.0625", -0.0625},  {"007", 7.0},            {"0x1F", std::nullopt}, {"1e3", std::nullopt},
      {"1E3", std::nullopt}, {".5", std::nullopt},    {"5.", std::nullopt},  {"inf", std::nullopt},
      {"nan", std::nullopt}, {" 5", std::nullopt},    {"5 ", std::nullopt},  {"", std::nullopt},
      {"-", std::nullopt},   {"1,5", std::nullopt},   {"--5", std::nullopt}, {"1.2.3", std::nullopt},
      {"1e400", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseNumber(c.text), c.value) << c.text;
  EXPECT_EQ(ParseNumber("1" + std::string(400, '0')), std::nullopt) << "no double holds it";

  const std::string rom = RomToString(MakeRomCode(kFamilyDS18B20, 1));
  const struct {
    std::string line;
    const char* error;
  } refused[] = {
      {"set 0x1F", "not a temperature: '0x1F'"},
      {"set " + rom + " 2e1", "not a temperature: '2e1'"},
      {"brownout " + rom + " 1e3", "a brown-out takes a count of conversions, 0..1000000: '1e3'"},
      {"latency 0x10", "latency takes whole milliseconds, 0..10000"},
      {"attach DS18B20:0x10", "not a temperature: '0x10'"},
  };
  for (const auto& c : refused) {
    ControlCommand command;
    EXPECT_EQ(ParseControlLine(c.line, &command), c.error) << c.line;
  }
}

// A verb given too few or too many words says what it takes; only a word
// that is no verb is an unknown command.
TEST(SimConfig, AVerbWithTheWrongWordsSaysWhatItTakes) {
  const struct {
    const char* line;
    const char* error;
  } cases[] = {
      {"detach", "detach takes ROM|all"},
      {"DETACH a b", "detach takes ROM|all"},
      {"set", "set takes [ROM] TEMP"},
      {"attach", "attach takes KIND:TEMP[:ROM]"},
      {"latency", "latency takes MS"},
      {"list all", "list takes no words after it"},
      {"quit now", "quit takes no words after it"},
      {"help set attach", "help takes [VERB]"},
      {"frobnicate", "unknown command 'frobnicate' (try help)"},
  };
  for (const auto& c : cases) {
    ControlCommand command;
    command.kind = ControlCommand::List;
    EXPECT_EQ(ParseControlLine(c.line, &command), c.error) << c.line;
    EXPECT_EQ(command.kind, ControlCommand::List) << c.line << ": a refused line leaves the command as it was";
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
                        Case{"stall 5 nan", false, 0, 0}, Case{"stall 5 1e3", false, 0, 0},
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

TEST(SimConfig, BrownOutOrdersCarryTheirDeviceAndCount) {
  const RomCode rom = MakeRomCode(kFamilyDS18S20, 5);
  const std::string code = RomToString(rom);
  RomCode spoilt = rom;
  spoilt[7] ^= 1;
  struct Case {
    std::string line;    // the control line; the option takes the same with ':' for the space
    bool ok;
    bool all;            // no ROM: every device
    unsigned conversions;
  };
  for (const Case& c : {Case{"all 3", true, true, 3}, Case{"ALL 0", true, true, 0}, Case{code + " 1", true, false, 1},
                        Case{"all 1000000", true, true, 1000000}, Case{"all 1000001", false, false, 0},
                        Case{"all -1", false, false, 0}, Case{"all 1.5", false, false, 0},
                        Case{"all x", false, false, 0}, Case{"some 1", false, false, 0},
                        Case{RomToString(spoilt) + " 1", false, false, 0} /* a wrong CRC byte */}) {
    ControlCommand command;
    EXPECT_EQ(ParseControlLine("brownout " + c.line, &command).empty(), c.ok) << c.line;
    std::string option = c.line;
    option[option.find(' ')] = ':';
    std::optional<RomCode> target = MakeRomCode(kFamilyDS18B20, 1);
    unsigned conversions = 7;
    EXPECT_EQ(ParseBrownOut(option, &target, &conversions).empty(), c.ok) << option;
    if (!c.ok) {
      EXPECT_EQ(conversions, 7u) << option << ": a refused text leaves it as it was";
      continue;
    }
    EXPECT_EQ(command.kind, ControlCommand::BrownOut) << c.line;
    EXPECT_EQ(command.brownOuts, c.conversions) << c.line;
    EXPECT_EQ(conversions, c.conversions) << option;
    EXPECT_EQ(command.rom, c.all ? std::nullopt : std::optional<RomCode>(rom)) << c.line;
    EXPECT_EQ(target, command.rom) << option;
  }
  std::optional<RomCode> target;
  unsigned conversions = 0;
  for (const char* text : {"all", "all:1:2", "", ":3"}) EXPECT_NE(ParseBrownOut(text, &target, &conversions), "") << text;
}

TEST(SimConfig, BrownOutOrdersEndInPowerUpOr07FF) {
  struct Case {
    const char* line;  // after "brownout all 2"; the option takes it after "all:2:"
    bool ok;
    BrownOutEnding ending;
  };
  for (const Case& c : {Case{"", true, BrownOutEnding::PowerUp}, Case{"power-up", true, BrownOutEnding::PowerUp},
                        Case{"POWER-UP", true, BrownOutEnding::PowerUp}, Case{"07FF", true, BrownOutEnding::Unfinished07FF},
                        Case{"07ff", true, BrownOutEnding::Unfinished07FF}, Case{"7FF", false, BrownOutEnding::PowerUp},
                        Case{"85", false, BrownOutEnding::PowerUp}, Case{"07FF x", false, BrownOutEnding::PowerUp}}) {
    ControlCommand command;
    const std::string line = std::string("brownout all 2 ") + c.line;
    EXPECT_EQ(ParseControlLine(line, &command).empty(), c.ok) << line;
    std::string option = std::string("all:2") + (*c.line ? ":" : "") + c.line;
    std::replace(option.begin(), option.end(), ' ', ':');
    std::optional<RomCode> rom;
    unsigned conversions = 0;
    BrownOutEnding ending = BrownOutEnding::PowerUp;
    EXPECT_EQ(ParseBrownOut(option, &rom, &conversions, &ending).empty(), c.ok) << option;
    if (!c.ok) continue;
    EXPECT_EQ(command.ending, c.ending) << line;
    EXPECT_EQ(ending, c.ending) << option;
    EXPECT_EQ(conversions, 2u) << option;
  }
}

TEST(SimConfig, HelpTakesAVerbToExplain) {
  struct Case {
    const char* line;
    bool ok;
    const char* topic;
  };
  for (const Case& c : {Case{"help", true, ""}, Case{"help attach", true, "attach"}, Case{"HELP Brownout", true, "brownout"},
                        Case{"help reboot", false, ""}, Case{"help attach set", false, ""}}) {
    ControlCommand command;
    EXPECT_EQ(ParseControlLine(c.line, &command).empty(), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(command.kind, ControlCommand::Help) << c.line;
      EXPECT_EQ(command.topic, c.topic) << c.line;
    }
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
