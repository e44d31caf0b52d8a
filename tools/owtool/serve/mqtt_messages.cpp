#include "mqtt_messages.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "ds18x20.h"
#include "families.h"
#include "json_text.h"

namespace owtool {
namespace {

const char kTopicRoot[] = "wirelink/";
const char kDiscoveryRoot[] = "homeassistant/sensor/";
const char kUniquePrefix[] = "wirelink_";
const char kManufacturer[] = "Maxim Integrated";
const char kDegreesCelsius[] = "\xC2\xB0" "C";  // UTF-8, whatever the compiler's own charset

bool PlainTopicCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The last part of a path: "ttyUSB0" of "/dev/ttyUSB0".
std::string FileNameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// FNV-1a: short, stable across builds and machines, and enough to tell
// apart two names that sanitising made alike.
std::uint32_t Fnv1a32(const std::string& text) {
  std::uint32_t hash = 2166136261u;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

std::string Field(const char* key, const std::string& jsonValue) {
  return JsonString(key) + ":" + jsonValue;
}

MqttMessage AvailabilityMessage(const onewire::RomCode& rom, bool online) {
  return {AvailabilityTopic(rom), online ? kMqttOnline : kMqttOffline, true};
}

}  // namespace

std::string InstanceTopicLevel(const std::optional<std::string>& mqttId, const std::string& hostName,
                               const std::string& port) {
  const std::string text = mqttId ? *mqttId : (hostName.empty() ? "unknown" : hostName) + "-" + FileNameOf(port);
  std::string level = text;
  bool changed = false;
  for (char& c : level) {
    if (PlainTopicCharacter(c)) continue;
    c = '_';
    changed = true;
  }
  if (!changed) return level;
  char hash[16];
  std::snprintf(hash, sizeof hash, "-%08x", static_cast<unsigned>(Fnv1a32(text)));
  return level + hash;
}

std::string StatusTopic(const std::string& instanceLevel) { return kTopicRoot + instanceLevel + "/status"; }

std::string TemperatureTopic(const onewire::RomCode& rom) {
  return kTopicRoot + onewire::RomText(rom) + "/temperature";
}

std::string AvailabilityTopic(const onewire::RomCode& rom) {
  return kTopicRoot + onewire::RomText(rom) + "/availability";
}

std::string DiscoveryTopic(const onewire::RomCode& rom) {
  return kDiscoveryRoot + (kUniquePrefix + onewire::RomText(rom)) + "/config";
}

std::string TemperaturePayload(double celsius) { return ds18x20::FullResolutionText(celsius); }

unsigned ExpireAfterSeconds(std::uint32_t periodMs) {
  const std::uint64_t periodSeconds = (std::uint64_t{periodMs} + 999) / 1000;
  return static_cast<unsigned>(std::max<std::uint64_t>(3 * periodSeconds, 60));
}

std::string DiscoveryConfig(const onewire::RomCode& rom, const onewire::SensorNames* names, unsigned expireAfterSeconds,
                            const std::string& statusTopic) {
  const std::string* named = names != nullptr ? names->NameOf(rom) : nullptr;
  const std::string name = JsonString(named != nullptr ? *named : onewire::RomText(rom));
  const std::string id = JsonString(kUniquePrefix + onewire::RomText(rom));
  std::string device = "{" + Field("identifiers", "[" + id + "]") + "," + Field("name", name);
  if (const char* family = onewire::FamilyName(rom[0])) device += "," + Field("model", JsonString(family));
  device += "," + Field("manufacturer", JsonString(kManufacturer)) + "}";
  return "{" + Field("name", name) + "," + Field("unique_id", id) + "," +
         Field("state_topic", JsonString(TemperatureTopic(rom))) + "," +
         Field("availability", "[{" + Field("topic", JsonString(statusTopic)) + "},{" +
                                   Field("topic", JsonString(AvailabilityTopic(rom))) + "}]") +
         "," + Field("availability_mode", JsonString("all")) + "," + Field("device_class", JsonString("temperature")) +
         "," + Field("unit_of_measurement", JsonString(kDegreesCelsius)) + "," +
         Field("state_class", JsonString("measurement")) + "," +
         Field("expire_after", std::to_string(expireAfterSeconds)) + "," + Field("device", device) + "}";
}

MqttMessage StatusMessage(const std::string& instanceLevel, bool online) {
  return {StatusTopic(instanceLevel), online ? kMqttOnline : kMqttOffline, true};
}

std::vector<MqttMessage> MqttSensorStates::Update(const RoundReport& round) {
  std::vector<MqttMessage> out;
  if (round.interrupted) return out;
  for (const Event& event : round.events) {
    if (event.kind == EventKind::SensorGone) Set(event.rom, std::nullopt, &out);
    if (event.kind == EventKind::PortLost) {
      for (const auto& known : states_) {
        if (known.second) Set(known.first, std::nullopt, &out);
      }
    }
  }
  for (const SensorReading& reading : round.sensors) {
    Set(reading.rom, reading.celsius ? State(TemperaturePayload(*reading.celsius)) : std::nullopt, &out);
  }
  for (const onewire::RomCode& rom : round.absent) Set(rom, std::nullopt, &out);
  return out;
}

void MqttSensorStates::Set(const onewire::RomCode& rom, const State& state, std::vector<MqttMessage>* out) {
  const auto known = states_.find(rom);
  if (known == states_.end()) {
    out->push_back({DiscoveryTopic(rom), DiscoveryConfig(rom, names_, expireAfterSeconds_, statusTopic_), true});
  }
  if (known == states_.end() || known->second.has_value() != state.has_value()) {
    out->push_back(AvailabilityMessage(rom, state.has_value()));
  }
  if (state) out->push_back({TemperatureTopic(rom), *state, false});
  states_[rom] = state;
}

std::vector<MqttMessage> MqttSensorStates::Everything() const {
  std::vector<MqttMessage> out;
  for (const auto& [rom, state] : states_) {
    out.push_back({DiscoveryTopic(rom), DiscoveryConfig(rom, names_, expireAfterSeconds_, statusTopic_), true});
    out.push_back(AvailabilityMessage(rom, state.has_value()));
    if (state) out.push_back({TemperatureTopic(rom), *state, false});
  }
  return out;
}

std::vector<MqttMessage> MqttSensorStates::AllOffline() const {
  std::vector<MqttMessage> out;
  for (const auto& known : states_) out.push_back(AvailabilityMessage(known.first, false));
  return out;
}

}  // namespace owtool
