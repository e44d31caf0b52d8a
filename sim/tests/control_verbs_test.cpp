// What each control line does to a running simulator, without a terminal:
// its reply, what it changes on the line and in the echo queue, and whether
// it tells the server that the devices changed.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bus_model.h"
#include "control_verbs.h"
#include "echo_queue.h"
#include "sim_config.h"

namespace owsim {
namespace {

constexpr std::uint64_t kNowUs = 5'000'000;

const RomCode kFirst = DefaultRomCode(DeviceKind::DS18B20, 0);
const RomCode kSecond = DefaultRomCode(DeviceKind::DS18S20, 0);
const RomCode kAbsent = MakeRomCode(kFamilyDS18B20, 0x99);

// A line as owsim starts it with two devices, the controls pointing at it.
struct Simulator {
  Simulator() {
    bus.Attach(DeviceKind::DS18B20, kFirst, 21.5);
    bus.Attach(DeviceKind::DS18S20, kSecond, -3);
  }
  std::optional<ControlReply> Obey(const std::string& text) {
    ControlCommand command;
    const std::string error = ParseControlLine(text, &command);
    EXPECT_EQ(error, "") << text;
    ControlledLine line{bus, echoes, noAdapter, 0.0, kNowUs};
    return ObeyControl(command, line);
  }
  double Temperature(const RomCode& rom) { return bus.Find(rom)->Temperature(); }
  unsigned BrownOutsLeft(const RomCode& rom) { return bus.Find(rom)->BrownOutsLeft(); }

  BusModel bus;
  EchoQueue echoes;
  bool noAdapter = false;
};

TEST(ControlVerbs, TheHelpLineListsEveryVerbButHelpItself) {
  EXPECT_EQ(ControlHelpLine(),
            "set [ROM] TEMP | attach KIND:TEMP[:ROM] | detach ROM|all | short on|off | adapter on|off | "
            "latency MS | stall MS DURATION_MS | usb-frame N|off | brownout ROM|all N | list | quit");
  Simulator sim;
  EXPECT_EQ(sim.Obey("help")->text, ControlHelpLine());
}

TEST(ControlVerbs, EachLineRepliesAndChangesWhatItNames) {
  struct Case {
    std::string line;
    std::string reply;
    bool devicesChanged;  // drift must then wander around the new settings
    bool (*changed)(Simulator&);
  };
  const std::string first = RomToString(kFirst);
  const std::string second = RomToString(kSecond);
  const std::string absent = RomToString(kAbsent);
  const Case cases[] = {
      {"set 30", "ok", true, [](Simulator& s) { return s.Temperature(kFirst) == 30 && s.Temperature(kSecond) == -3; }},
      {"set " + second + " 12", "ok", true,
       [](Simulator& s) { return s.Temperature(kFirst) == 21.5 && s.Temperature(kSecond) == 12; }},
      {"set " + absent + " 12", "error: no such device", false,
       [](Simulator& s) { return s.Temperature(kFirst) == 21.5 && s.Temperature(kSecond) == -3; }},
      // The first default code is taken: the next free one.
      {"attach DS18B20:5", "ok " + RomToString(DefaultRomCode(DeviceKind::DS18B20, 1)), true,
       [](Simulator& s) {
         const RomCode next = DefaultRomCode(DeviceKind::DS18B20, 1);
         return s.bus.Devices().size() == 3 && s.bus.Find(next) != nullptr && s.Temperature(next) == 5;
       }},
      {"attach DS18B20:5:" + absent, "ok " + absent, true, [](Simulator& s) { return s.bus.Find(kAbsent) != nullptr; }},
      {"attach DS18S20:5:" + second, "error: " + second + " is on the line already", false,
       [](Simulator& s) { return s.bus.Devices().size() == 2 && s.Temperature(kSecond) == -3; }},
      {"detach " + first, "ok", true,
       [](Simulator& s) { return s.bus.Devices().size() == 1 && s.bus.Find(kSecond) != nullptr; }},
      {"detach " + absent, "error: no such device", false, [](Simulator& s) { return s.bus.Devices().size() == 2; }},
      {"detach all", "ok", true, [](Simulator& s) { return s.bus.Devices().empty(); }},
      {"short on", "ok", false, [](Simulator& s) { return s.bus.Shorted(); }},
      {"adapter off", "ok", false, [](Simulator& s) { return s.noAdapter; }},
      {"latency 16", "ok", false, [](Simulator& s) { return s.echoes.LatencyMsAt(kNowUs) == 16; }},
      // From the moment the line is obeyed, not from the start of the clock.
      {"stall 300 2000", "ok", false,
       [](Simulator& s) {
         return s.echoes.LatencyMsAt(kNowUs + 1'999'999) == 300 && s.echoes.LatencyMsAt(kNowUs + 2'000'000) == 0;
       }},
      {"usb-frame 16", "ok", false,
       [](Simulator& s) {
         s.echoes.Push(0x5A, kNowUs);
         std::vector<std::uint8_t> got;
         s.echoes.Take(kNowUs, &got);
         return got.empty() && s.echoes.NextDueUs() == kNowUs + 16'000;
       }},
      {"brownout all 2", "ok", false,
       [](Simulator& s) { return s.BrownOutsLeft(kFirst) == 2 && s.BrownOutsLeft(kSecond) == 2; }},
      {"brownout " + second + " 1", "ok", false,
       [](Simulator& s) { return s.BrownOutsLeft(kFirst) == 0 && s.BrownOutsLeft(kSecond) == 1; }},
      {"brownout all 1 07FF", "ok", false,
       [](Simulator& s) { return s.BrownOutsLeft(kFirst) == 1 && s.BrownOutsLeft(kSecond) == 1; }},
      {"brownout " + absent + " 1", "error: no such device", false,
       [](Simulator& s) { return s.BrownOutsLeft(kFirst) == 0 && s.BrownOutsLeft(kSecond) == 0; }},
      {"list", first + " DS18B20 21.5000\n" + second + " DS18S20 -3.0000\nok", false,
       [](Simulator& s) { return s.bus.Devices().size() == 2; }},
  };
  for (const Case& c : cases) {
    Simulator sim;
    const std::optional<ControlReply> reply = sim.Obey(c.line);
    ASSERT_TRUE(reply.has_value()) << c.line;
    EXPECT_EQ(reply->text, c.reply) << c.line;
    EXPECT_EQ(reply->devicesChanged, c.devicesChanged) << c.line;
    EXPECT_TRUE(c.changed(sim)) << c.line;
  }
}

TEST(ControlVerbs, NewPartsAndTheirOptionsAreAttachedAndListed) {
  struct Case {
    std::string line;
    std::string reply;
    bool (*attached)(const Thermometer&);
    std::string listed;  // its line in the list
  };
  const std::string b1 = RomToString(DefaultRomCode(DeviceKind::DS18B20_B1, 0));
  const std::string max = RomToString(DefaultRomCode(DeviceKind::MAX31850, 0));
  const Case cases[] = {
      {"attach DS18B20/B1:5:parasite", "ok " + b1,
       [](const Thermometer& t) { return t.Kind() == DeviceKind::DS18B20_B1 && t.Options().parasite; },
       b1 + " DS18B20/B1 5.0000 parasite"},
      {"attach MAX31850:1000.25:address=2,cold=-5", "ok " + max,
       [](const Thermometer& t) {
         return t.Kind() == DeviceKind::MAX31850 && t.Options().address == 2 && t.Options().coldJunction == -5 &&
                !t.Options().parasite;
       },
       max + " MAX31850 1000.2500"},
  };
  for (const Case& c : cases) {
    Simulator sim;
    const std::optional<ControlReply> reply = sim.Obey(c.line);
    ASSERT_TRUE(reply.has_value()) << c.line;
    EXPECT_EQ(reply->text, c.reply) << c.line;
    ASSERT_EQ(sim.bus.Devices().size(), 3u) << c.line;
    const auto* t = dynamic_cast<const Thermometer*>(sim.bus.Devices().back().get());
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(c.attached(*t)) << c.line;
    const std::string list = sim.Obey("list")->text;
    EXPECT_NE(list.find("\n" + c.listed + "\n"), std::string::npos) << list;
  }
}

// A thermocouple takes temperatures no thermometer does; each device is held
// to its own range, and a refusal reads as it always did.
TEST(ControlVerbs, SetHoldsEachDeviceToItsOwnRange) {
  const std::string max = RomToString(DefaultRomCode(DeviceKind::MAX31850, 0));
  struct Case {
    std::string line;
    std::string reply;
  };
  for (const Case& c : {Case{"set " + max + " 1000.75", "ok"}, Case{"set " + max + " -270", "ok"},
                        Case{"set 1000", "error: temperature out of the sensor's range -55..125: 1000"},
                        Case{"set " + RomToString(kSecond) + " 130", "error: temperature out of the sensor's range -55..125: 130"},
                        Case{"set " + RomToString(kAbsent) + " 130",
                             "error: temperature out of the sensor's range -55..125: 130"} /* as before: the range first */,
                        Case{"set " + RomToString(kAbsent) + " 30", "error: no such device"}}) {
    Simulator sim;
    ASSERT_EQ(sim.Obey("attach MAX31850:20")->text, "ok " + max);
    EXPECT_EQ(sim.Obey(c.line)->text, c.reply) << c.line;
  }
  ControlCommand command;
  EXPECT_NE(ParseControlLine("set 1769", &command), "") << "outside every part's range: refused as it is read";
}

TEST(ControlVerbs, HelpVerbExplainsOneVerbInFull) {
  struct Case {
    const char* line;
    const char* starts;
  };
  for (const Case& c : {Case{"help attach", "attach KIND:TEMP[:ROM][:OPTION,...]: KIND DS18B20, DS18S20, DS1822"},
                        Case{"help brownout", "brownout ROM|all N [power-up|07FF]: "}, Case{"help latency", "latency MS"},
                        Case{"help list", "list"}, Case{"help help", "help [VERB]: "}}) {
    Simulator sim;
    const std::string reply = sim.Obey(c.line)->text;
    EXPECT_EQ(reply.rfind(c.starts, 0), 0u) << c.line << " -> " << reply;
    EXPECT_EQ(reply.find('\n'), std::string::npos) << "one line";
  }
}

TEST(ControlVerbs, BlankLinesCommentsAndQuitGetNoReply) {
  for (const char* line : {"", "   ", "# a note", "quit", "QUIT"}) {
    Simulator sim;
    EXPECT_FALSE(sim.Obey(line).has_value()) << line;
    EXPECT_EQ(sim.bus.Devices().size(), 2u) << line;
  }
}

}  // namespace
}  // namespace owsim
