// What owtool serve tells an MQTT broker, decided without one: the topics,
// the payloads, Home Assistant's discovery configs, and the last state of
// each sensor, which a fresh connection publishes again.
#ifndef OWTOOL_MQTT_MESSAGES_H
#define OWTOOL_MQTT_MESSAGES_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "names.h"
#include "rom_code.h"
#include "round_report.h"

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

// serve's instance as one topic level, from --mqtt-id when given, else from
// the host name and the port's file name ("pi" and "/dev/ttyUSB0" give
// "pi-ttyUSB0"), so that two instances on one host keep their own status.
// Every character other than [A-Za-z0-9_-] becomes '_' ('.', '/', '+' and
// '#' would split the level or act as wildcards); when any did, 8 hex digits
// of a hash of the text as given follow ("pi.lan" gives "pi_lan-" and the
// hash), so that "pi.lan" and "pi_lan" keep apart. An empty host is
// "unknown".
std::string InstanceTopicLevel(const std::optional<std::string>& mqttId, const std::string& hostName,
                               const std::string& port);

// "wirelink/<instance level>/status": online while serve is connected,
// offline (the last will, or the goodbye) once it is not.
std::string StatusTopic(const std::string& instanceLevel);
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
// serve's period: three missed rounds, and never under a minute. It holds
// also when Home Assistant missed the last will, or read a stale retained
// "online" on its restart.
unsigned ExpireAfterSeconds(std::uint32_t periodMs);

// Home Assistant's discovery config for one thermometer, as one line of
// JSON. The name comes from the names file, or is the ROM text when the
// sensor has none (names may be null). Its availability is the instance's
// status topic and the sensor's own, both to be online (availability_mode
// all), so that the last will of a serve that died takes its sensors with it.
std::string DiscoveryConfig(const onewire::RomCode& rom, const onewire::SensorNames* names, unsigned expireAfterSeconds,
                            const std::string& statusTopic);

MqttMessage StatusMessage(const std::string& instanceLevel, bool online);

// The last state of every sensor seen, so that a connection made after a
// reading (the broker was away, or restarted without its retained messages)
// still gets it: only the last reading of each sensor, never a backlog.
class MqttSensorStates {
 public:
  // statusTopic: the instance's, which each discovery config names.
  MqttSensorStates(const onewire::SensorNames* names, unsigned expireAfterSeconds, std::string statusTopic)
      : names_(names), expireAfterSeconds_(expireAfterSeconds), statusTopic_(std::move(statusTopic)) {}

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
  const std::string statusTopic_;
  std::map<onewire::RomCode, State> states_;
};

}  // namespace owtool

#endif
