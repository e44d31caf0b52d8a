// serve's own decisions: the broker's address, the password file, and what
// the sinks hear of a lost port or a gone sensor.
#include "serve.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "sealed_bytes.h"

namespace owtool {
namespace {

TEST(Serve, HostAndPort) {
  const struct {
    const char* text;
    std::optional<HostPort> parsed;
  } cases[] = {
      {"localhost", HostPort{"localhost", 1883}},
      {"broker.lan:1884", HostPort{"broker.lan", 1884}},
      {"127.0.0.1:65535", HostPort{"127.0.0.1", 65535}},
      {"[::1]:1885", HostPort{"::1", 1885}},
      {"[::1]", HostPort{"::1", 1883}},
      {"::1", HostPort{"::1", 1883}},
      {"", std::nullopt},
      {":1883", std::nullopt},
      {"host:", std::nullopt},
      {"host:0", std::nullopt},
      {"host:65536", std::nullopt},
      {"host:12a", std::nullopt},
      {"[::1", std::nullopt},
      {"[::1]x", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<HostPort> parsed = ParseHostPort(c.text, kDefaultMqttPort);
    ASSERT_EQ(parsed.has_value(), c.parsed.has_value()) << c.text;
    if (parsed) {
      EXPECT_EQ(parsed->host, c.parsed->host) << c.text;
      EXPECT_EQ(parsed->port, c.parsed->port) << c.text;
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

TEST(Serve, SinksHearALostPortAndAGoneSensorAsFailures) {
  const onewire::RomCode kitchen = ds18x20::testing::Rom(0x28, 1);
  const onewire::RomCode porch = ds18x20::testing::Rom(0x10, 2);
  SinkFeed feed;
  RoundReport round;
  round.sensors = {{kitchen, 21.5, "", 12}, {porch, 3.0, "", 12}};
  EXPECT_EQ(feed.ForSinks(round).sensors.size(), 2u);

  RoundReport gone;
  gone.events = {{EventKind::SensorGone, porch, ""}};
  gone.sensors = {{kitchen, 21.5, "", 12}};
  const RoundReport fedGone = feed.ForSinks(gone);
  ASSERT_EQ(fedGone.sensors.size(), 2u);
  EXPECT_EQ(fedGone.sensors[1].rom, porch);
  EXPECT_FALSE(fedGone.sensors[1].celsius);

  RoundReport lost;
  lost.eventsOnly = true;
  lost.events = {{EventKind::PortLost, onewire::RomCode{}, "read failed"}};
  const RoundReport fedLost = feed.ForSinks(lost);
  EXPECT_TRUE(fedLost.portFailed);
  ASSERT_EQ(fedLost.sensors.size(), 2u);
  for (const SensorReading& reading : fedLost.sensors) {
    EXPECT_FALSE(reading.celsius);
    EXPECT_NE(reading.error.find("the port was lost: read failed"), std::string::npos);
  }
}

}  // namespace
}  // namespace owtool
