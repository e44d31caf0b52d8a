// What owtool serve tells an MQTT broker, decided without one: the topics,
// the payloads, Home Assistant's discovery configs, and the last state of
// each sensor, which a fresh connection publishes again.
#ifndef OWTOOL_MQTT_MESSAGES_H
#define OWTOOL_MQTT_MESSAGES_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "names.h"
#include "round_report.h"
#include "rom_code.h"

namespace owtool {

// Every message goes at least once: a reading lost to a dropped connection
// would leave the last one standing in Home Assistant.
inline constexpr int kMqttQos = 1;

inline constexpr char kMqttOnline[] = "online";
inline constexpr char kMqttOffline[] = "offline";

struct MqttMessage {
  std::string topic;
  std::string payload;
  bool retain = false;
};

// The host name as one topic level: every character other than
// [A-Za-z0-9_-] becomes '_' ('.', '/', '+' and '#' would split the level or
// act as wildcards); "unknown" when the name is empty.
std::string HostTopicLevel(const std::string& hostName);

// "wirelink/<host level>/status": online while serve is connected, offline
// (the last will) once it is not.
std::string StatusTopic(const std::string& hostLevel);
// "wirelink/<ROM>/temperature": degrees Celsius as plain text, not retained.
std::string TemperatureTopic(const onewire::RomCode& rom);
// "wirelink/<ROM>/availability": online or offline, retained.
std::string AvailabilityTopic(const onewire::RomCode& rom);
// "homeassistant/sensor/wirelink_<ROM>/config".
std::string DiscoveryTopic(const onewire::RomCode& rom);

// The temperature payload: exact at the sensor's resolution ("21.5",
// "-10.125", "85.0").
std::string TemperaturePayload(double celsius);

// How long Home Assistant keeps a state that no newer one followed, for
// serve's period: three missed rounds, and never under a minute. The
// availability topic says when serve stops; this says when it died (its
// last will lands on the status topic, which a sensor's config cannot name
// beside its own availability topic).
unsigned ExpireAfterSeconds(std::uint32_t periodMs);

// Home Assistant's discovery config for one thermometer, as one line of
// JSON. The name comes from the names file, or is the ROM text when the
// sensor has none (names may be null).
std::string DiscoveryConfig(const onewire::RomCode& rom, const onewire::SensorNames* names,
                            unsigned expireAfterSeconds);

MqttMessage StatusMessage(const std::string& hostLevel, bool online);

// The last state of every sensor seen, so that a connection made after a
// reading (the broker was away, or restarted without its retained messages)
// still gets it: only the last reading of each sensor, never a backlog.
class MqttSensorStates {
 public:
  MqttSensorStates(const onewire::SensorNames* names, unsigned expireAfterSeconds)
      : names_(names), expireAfterSeconds_(expireAfterSeconds) {}

  // Takes one round in and returns what to publish for it: a discovery
  // config for each sensor not seen before, an availability message where it
  // changed, and every reading taken. A failed or absent sensor, a sensor
  // gone and every sensor of a lost port go offline; a round cut short by a
  // stop changes nothing.
  std::vector<MqttMessage> Update(const RoundReport& round);

  // What a fresh connection publishes: per sensor its discovery config, its
  // availability and, when online, its last reading.
  std::vector<MqttMessage> Everything() const;

  // Every sensor offline, for a service that stops.
  std::vector<MqttMessage> AllOffline() const;

 private:
  // The last reading's text; none when the sensor is offline.
  using State = std::optional<std::string>;

  void Set(const onewire::RomCode& rom, const State& state, std::vector<MqttMessage>* out);

  const onewire::SensorNames* names_;
  const unsigned expireAfterSeconds_;
  std::map<onewire::RomCode, State> states_;
};

}  // namespace owtool

#endif
