#include "mqtt_messages.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "round_builders.h"

namespace owtool {

// Printed in full when a list of messages differs.
void PrintTo(const MqttMessage& message, std::ostream* out) {
  *out << message.topic << " <- \"" << message.payload << "\"" << (message.retain ? " (retained)" : "");
}

bool operator==(const MqttMessage& a, const MqttMessage& b) {
  return a.topic == b.topic && a.payload == b.payload && a.retain == b.retain;
}

namespace {

const onewire::RomCode kB20 = {0x28, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x01};
const onewire::RomCode kS20 = {0x10, 0x0A, 0x00, 0x08, 0x02, 0x08, 0x00, 0x5C};
const onewire::RomCode kOdd = {0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x9B};
const char kB20Text[] = "28A1B2C3D4E5F601";
const char kS20Text[] = "100A00080208005C";

const char kStatus[] = "wirelink/pi-ttyUSB0/status";

TEST(MqttTopics, NameTheSensorByItsCodeAndTheServiceByItsInstance) {
  EXPECT_EQ(TemperatureTopic(kB20), "wirelink/28A1B2C3D4E5F601/temperature");
  EXPECT_EQ(AvailabilityTopic(kB20), "wirelink/28A1B2C3D4E5F601/availability");
  EXPECT_EQ(DiscoveryTopic(kS20), "homeassistant/sensor/wirelink_100A00080208005C/config");
  EXPECT_EQ(StatusTopic("pi-4_b"), "wirelink/pi-4_b/status");
  EXPECT_EQ(StatusMessage("pi", true), (MqttMessage{"wirelink/pi/status", "online", true}));
  EXPECT_EQ(StatusMessage("pi", false), (MqttMessage{"wirelink/pi/status", "offline", true}));
}

// One level per instance: --mqtt-id, or the host and the port's file name;
// what is not a plain character becomes '_', and a hash of the text as
// given then keeps apart names that became alike.
TEST(MqttTopics, EachInstanceIsOneLevelWithoutWildcards) {
  const struct {
    std::optional<std::string> id;
    std::string host;
    std::string port;
    std::string level;
  } cases[] = {
      {std::nullopt, "raspberrypi", "/dev/ttyUSB0", "raspberrypi-ttyUSB0"},
      {std::nullopt, "pi", "/dev/ttyUSB1", "pi-ttyUSB1"},
      {std::nullopt, "Pi-4_b", "ttyACM0", "Pi-4_b-ttyACM0"},
      {std::nullopt, "pi", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A5-if00-port0",
       "pi-usb-FTDI_FT232R_USB_UART_A5-if00-port0"},
      {std::nullopt, "", "/dev/ttyUSB0", "unknown-ttyUSB0"},
      {std::nullopt, "pi.lan", "/dev/ttyUSB0", "pi_lan-ttyUSB0-f4ea7a7b"},
      {std::nullopt, "pi_lan", "/dev/ttyUSB0", "pi_lan-ttyUSB0"},
      {std::string("cellar"), "pi", "/dev/ttyUSB0", "cellar"},
      {std::string("pi.lan"), "ignored", "ignored", "pi_lan-7ac3b85f"},
      {std::string("pi_lan"), "ignored", "ignored", "pi_lan"},
      {std::string("a/b+c#d e"), "", "", "a_b_c_d_e-2704b577"},
      {std::string("h\xC3\xBCtte"), "", "", "h__tte-c6743d27"},  // each byte of a non-ASCII letter
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InstanceTopicLevel(c.id, c.host, c.port), c.level) << c.id.value_or("(none)") << " " << c.host;
  }
  // Names that sanitising makes alike stay apart.
  EXPECT_NE(InstanceTopicLevel(std::string("pi.lan"), "", ""), InstanceTopicLevel(std::string("pi+lan"), "", ""));
  EXPECT_NE(InstanceTopicLevel(std::nullopt, "pi.lan", "/dev/ttyUSB0"),
            InstanceTopicLevel(std::nullopt, "pi/lan", "/dev/ttyUSB0"));
}

TEST(MqttPayloads, TemperaturesAreExactAtEachResolution) {
  const struct {
    double celsius;
    const char* text;
  } cases[] = {
      {21.5, "21.5"},          // 9 bits
      {21.25, "21.25"},        // 10 bits
      {-10.125, "-10.125"},    // 11 bits
      {25.0625, "25.0625"},    // 12 bits
      {-55.0, "-55.0"},
      {85.0, "85.0"},
      {0.0, "0.0"},
      {-0.0625, "-0.0625"},
      {125.0, "125.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(TemperaturePayload(c.celsius), c.text) << c.celsius;
}

std::string ExpectedConfig(const std::string& rom, const std::string& jsonName, const std::string& model) {
  const std::string id = "\"wirelink_" + rom + "\"";
  return "{\"name\":" + jsonName + ",\"unique_id\":" + id + ",\"state_topic\":\"wirelink/" + rom +
         "/temperature\",\"availability\":[{\"topic\":\"" + kStatus + "\"},{\"topic\":\"wirelink/" + rom +
         "/availability\"}],\"availability_mode\":\"all\",\"device_class\":\"temperature\",\"unit_of_measurement\":"
         "\"\xC2\xB0"
         "C\","
         "\"state_class\":\"measurement\",\"expire_after\":60,"
         "\"device\":{\"identifiers\":[" +
         id + "],\"name\":" + jsonName + model + ",\"manufacturer\":\"Maxim Integrated\"}}";
}

TEST(MqttDiscovery, ConfigNamesTheSensorAndStaysValidJsonWhateverTheName) {
  const struct {
    onewire::RomCode rom;
    const char* name;  // in the names file; null for none
    std::string expected;
  } cases[] = {
      {kB20, "kitchen", ExpectedConfig(kB20Text, "\"kitchen\"", ",\"model\":\"DS18B20\"")},
      {kB20, nullptr, ExpectedConfig(kB20Text, "\"28A1B2C3D4E5F601\"", ",\"model\":\"DS18B20\"")},
      {kS20, "say \"hi\" \\ there", ExpectedConfig(kS20Text, "\"say \\\"hi\\\" \\\\ there\"", ",\"model\":\"DS18S20\"")},
      {kS20, "K\xC3\xBC" "che \xE2\x84\x83", ExpectedConfig(kS20Text, "\"K\xC3\xBC" "che \xE2\x84\x83\"",
                                                            ",\"model\":\"DS18S20\"")},
      {kS20, "bad\xFF" "byte\ttab", ExpectedConfig(kS20Text, "\"bad\\uFFFDbyte\\ttab\"", ",\"model\":\"DS18S20\"")},
      // A family that has no name gets no model rather than a wrong one.
      {kOdd, nullptr, ExpectedConfig("7F0000000000009B", "\"7F0000000000009B\"", "")},
  };
  for (const auto& c : cases) {
    onewire::SensorNames names;
    if (c.name != nullptr) {
      ASSERT_EQ(names.Add(c.rom, c.name), "");
    }
    EXPECT_EQ(DiscoveryConfig(c.rom, &names, 60, kStatus), c.expected) << onewire::RomText(c.rom);
  }
  EXPECT_EQ(DiscoveryConfig(kB20, nullptr, 60, kStatus), cases[1].expected);
}

TEST(MqttDiscovery, AStateExpiresAfterThreeMissedRoundsButNeverWithinAMinute) {
  const struct {
    std::uint32_t periodMs;
    unsigned seconds;
  } cases[] = {
      {1000, 60},      // serve at 1 s: a minute, not 3 s of a slow bus
      {10000, 60},     // the default period
      {20001, 63},     // a part second counts as a whole one
      {600000, 1800},  // ten minutes
      {86400000, 259200},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpireAfterSeconds(c.periodMs), c.seconds) << c.periodMs;
}

MqttMessage Discovery(const onewire::RomCode& rom) {
  return {DiscoveryTopic(rom), DiscoveryConfig(rom, nullptr, 60, kStatus), true};
}
MqttMessage Online(const onewire::RomCode& rom) { return {AvailabilityTopic(rom), "online", true}; }
MqttMessage Offline(const onewire::RomCode& rom) { return {AvailabilityTopic(rom), "offline", true}; }
MqttMessage Temperature(const onewire::RomCode& rom, const char* text) { return {TemperatureTopic(rom), text, false}; }

using Messages = std::vector<MqttMessage>;

class MqttSensorStatesTest : public ::testing::Test {
 protected:
  MqttSensorStates states_{nullptr, 60, kStatus};
};

TEST_F(MqttSensorStatesTest, FirstRoundAnnouncesEachSensorThenItsState) {
  EXPECT_EQ(states_.Update(Readings({Reading(kB20, 21.5), Reading(kS20, std::nullopt)})),
            (Messages{Discovery(kB20), Online(kB20), Temperature(kB20, "21.5"), Discovery(kS20), Offline(kS20)}));
}

TEST_F(MqttSensorStatesTest, LaterRoundsSendReadingsAndOnlyChangesOfAvailability) {
  states_.Update(Readings({Reading(kB20, 21.5), Reading(kS20, std::nullopt)}));
  EXPECT_EQ(states_.Update(Readings({Reading(kB20, 21.5625), Reading(kS20, std::nullopt)})),
            (Messages{Temperature(kB20, "21.5625")}));
  EXPECT_EQ(states_.Update(Readings({Reading(kB20, std::nullopt), Reading(kS20, -0.5)})),
            (Messages{Offline(kB20), Online(kS20), Temperature(kS20, "-0.5")}));
}

TEST_F(MqttSensorStatesTest, FailedSensorIsOfflineAndNeverANumber) {
  states_.Update(Readings({Reading(kB20, 21.5)}));
  states_.Update(Readings({Reading(kB20, std::nullopt)}));
  for (const MqttMessage& message : states_.Everything()) EXPECT_NE(message.topic, TemperatureTopic(kB20));
  EXPECT_EQ(states_.Everything(), (Messages{Discovery(kB20), Offline(kB20)}));
}

TEST_F(MqttSensorStatesTest, GoneAbsentAndLostPortGoOffline) {
  states_.Update(Readings({Reading(kB20, 21.5), Reading(kS20, 20.0)}));

  RoundReport gone;
  gone.events.push_back({EventKind::SensorGone, kB20, ""});
  EXPECT_EQ(states_.Update(gone), (Messages{Offline(kB20)}));

  RoundReport absent = Readings({});
  absent.absent = {kOdd};  // remembered, never seen in this run
  EXPECT_EQ(states_.Update(absent), (Messages{Discovery(kOdd), Offline(kOdd)}));

  RoundReport lost;
  lost.eventsOnly = true;
  lost.events.push_back({EventKind::PortLost, onewire::RomCode{}, "read failed"});
  EXPECT_EQ(states_.Update(lost), (Messages{Offline(kS20)}));
}

TEST_F(MqttSensorStatesTest, InterruptedRoundChangesNothing) {
  states_.Update(Readings({Reading(kB20, 21.5)}));
  RoundReport cut = Readings({Reading(kB20, std::nullopt)});
  cut.interrupted = true;
  EXPECT_TRUE(states_.Update(cut).empty());
  EXPECT_EQ(states_.Everything(), (Messages{Discovery(kB20), Online(kB20), Temperature(kB20, "21.5")}));
}

TEST_F(MqttSensorStatesTest, FreshConnectionGetsOnlyTheLastReadingOfEach) {
  states_.Update(Readings({Reading(kB20, 21.0), Reading(kS20, 19.0)}));
  states_.Update(Readings({Reading(kB20, 22.0), Reading(kS20, 19.5)}));
  states_.Update(Readings({Reading(kB20, 23.0)}));
  // Sensors in the order of their codes, whatever the order they were seen in.
  EXPECT_EQ(states_.Everything(), (Messages{Discovery(kS20), Online(kS20), Temperature(kS20, "19.5"), Discovery(kB20),
                                            Online(kB20), Temperature(kB20, "23.0")}));
  EXPECT_EQ(states_.AllOffline(), (Messages{Offline(kS20), Offline(kB20)}));
}

TEST_F(MqttSensorStatesTest, NothingKnownNothingToSay) {
  EXPECT_TRUE(states_.Everything().empty());
  EXPECT_TRUE(states_.AllOffline().empty());
  EXPECT_TRUE(states_.Update(Readings({})).empty());
}

}  // namespace
}  // namespace owtool
