// serve's own decisions: the broker's address, the password file, and what
// its sinks make of a lost port or a gone sensor.
#include "serve.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "metrics_board.h"
#include "mqtt_messages.h"
#include "round_builders.h"
#include "sealed_bytes.h"

namespace owtool {
namespace {

TEST(Serve, BrokerAddressAndHowItIsWritten) {
  const struct {
    const char* text;
    std::optional<HostPort> parsed;
    const char* written;  // as the log names the broker
  } cases[] = {
      {"localhost", HostPort{"localhost", 1883}, "localhost:1883"},
      {"broker.lan:1884", HostPort{"broker.lan", 1884}, "broker.lan:1884"},
      {"127.0.0.1:65535", HostPort{"127.0.0.1", 65535}, "127.0.0.1:65535"},
      {"[::1]:1885", HostPort{"::1", 1885}, "[::1]:1885"},
      {"[::1]", HostPort{"::1", 1883}, "[::1]:1883"},
      {"::1", HostPort{"::1", 1883}, "[::1]:1883"},
      {"", std::nullopt, ""},
      {":1883", std::nullopt, ""},
      {"host:", std::nullopt, ""},
      {"host:0", std::nullopt, ""},
      {"host:65536", std::nullopt, ""},
      {"host:12a", std::nullopt, ""},
      {"[::1", std::nullopt, ""},
      {"[::1]x", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const std::optional<HostPort> parsed = BrokerAddress(c.text);
    ASSERT_EQ(parsed.has_value(), c.parsed.has_value()) << c.text;
    if (parsed) {
      EXPECT_EQ(parsed->host, c.parsed->host) << c.text;
      EXPECT_EQ(parsed->port, c.parsed->port) << c.text;
      EXPECT_EQ(HostPortText(*parsed), c.written) << c.text;
    }
  }
}

TEST(Serve, PasswordFileGivesItsFirstLineAndNeverShowsIt) {
  const std::string path = ::testing::TempDir() + "/owtool-serve-password";
  const struct {
    const char* content;
    const char* password;  // nullptr: refused
  } cases[] = {
      {"s3cret\n", "s3cret"},
      {"s3cret\r\nsecond line\n", "s3cret"},
      {"with blanks inside ", "with blanks inside "},
      {"", nullptr},
      {"\nlater\n", nullptr},
  };
  for (const auto& c : cases) {
    std::ofstream(path, std::ios::binary) << c.content;
    std::string password;
    const std::string problem = ReadPasswordFile(path, &password);
    if (c.password == nullptr) {
      EXPECT_NE(problem, "") << c.content;
    } else {
      EXPECT_EQ(problem, "") << c.content;
      EXPECT_EQ(password, c.password);
    }
  }
  std::remove(path.c_str());
  std::string password;
  const std::string missing = ReadPasswordFile(path, &password);
  EXPECT_NE(missing.find(path), std::string::npos) << missing;
  EXPECT_EQ(password, "");
}

// The sinks take a gone sensor and a lost port from the events, as the
// session reports them: the sensor's value goes down in both, and a read
// that never ran counts as no failed read.
TEST(Serve, SinksTakeAGoneSensorAndALostPortFromTheEvents) {
  const onewire::RomCode kitchen = ds18x20::testing::Rom(0x28, 1);
  const onewire::RomCode porch = ds18x20::testing::Rom(0x10, 2);
  MetricsBoard board(nullptr);
  MqttSensorStates states(nullptr, 60, StatusTopic("pi-ttyUSB0"));
  // What each round made the broker hear: "topic payload" per message.
  const auto feed = [&](const RoundReport& round) {
    board.Round(round);
    std::vector<std::string> heard;
    for (const MqttMessage& message : states.Update(round)) heard.push_back(message.topic + " " + message.payload);
    return heard;
  };
  const auto samples = [&](const std::string& family) {
    std::vector<std::string> lines;
    std::istringstream exposition(board.Exposition());
    for (std::string line; std::getline(exposition, line);) {
      if (line.rfind(family, 0) == 0) lines.push_back(line);
    }
    return lines;
  };
  feed(ReadRoundAt(1000, {Reading(kitchen, 21.5), Reading(porch, 3.0)}));

  // The scheduled search no longer finds the porch: only the kitchen is read.
  RoundReport gone = ReadRoundAt(1010, {Reading(kitchen, 21.5)});
  gone.events = {{EventKind::SensorGone, porch, ""}};
  EXPECT_EQ(feed(gone),
            (std::vector<std::string>{AvailabilityTopic(porch) + " offline", TemperatureTopic(kitchen) + " 21.5"}));
  EXPECT_EQ(samples("wirelink_temperature_celsius{"),
            (std::vector<std::string>{"wirelink_temperature_celsius{rom=\"" + onewire::RomText(kitchen) +
                                      "\",name=\"\"} 21.5"}));
  EXPECT_EQ(samples("wirelink_read_errors_total{"), std::vector<std::string>{});
  EXPECT_EQ(samples("wirelink_sensors "), std::vector<std::string>{"wirelink_sensors 1"});

  RoundReport lost;
  lost.eventsOnly = true;
  lost.events = {{EventKind::PortLost, onewire::RomCode{}, "read failed"}};
  EXPECT_EQ(feed(lost), std::vector<std::string>{AvailabilityTopic(kitchen) + " offline"});
  EXPECT_EQ(samples("wirelink_temperature_celsius{"), std::vector<std::string>{});
  EXPECT_EQ(samples("wirelink_bus_up "), std::vector<std::string>{"wirelink_bus_up 0"});
  EXPECT_EQ(samples("wirelink_rounds_total "), std::vector<std::string>{"wirelink_rounds_total 2"});
}

}  // namespace
}  // namespace owtool
