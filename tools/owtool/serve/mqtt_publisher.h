// owtool serve's MQTT sink: each round's readings to a broker through
// libmosquitto, with Home Assistant's discovery, availability per sensor and
// the service's own status as the last will. What to publish is decided in
// mqtt_messages; this layer only connects, reconnects and hands it over.
#ifndef OWTOOL_MQTT_PUBLISHER_H
#define OWTOOL_MQTT_PUBLISHER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host_port.h"
#include "mqtt_messages.h"
#include "names.h"
#include "round_report.h"

struct mosquitto;

namespace owtool {

// After a failed or lost connection, it is tried again after 1 s, waiting
// longer after each failure, up to 30 s between tries.
inline constexpr unsigned kMqttReconnectFirstSeconds = 1;
inline constexpr unsigned kMqttReconnectMostSeconds = 30;
inline constexpr int kMqttKeepAliveSeconds = 60;
// How long Stop waits for the broker to take the offline messages.
inline constexpr int kMqttStopWaitMs = 3000;

struct MqttSettings {
  HostPort broker;
  std::string user;      // none when empty
  std::string password;  // never logged
  std::uint32_t periodMs = 10000;  // serve's rounds, for how long a reading holds
  std::string instanceLevel = "unknown";  // InstanceTopicLevel: whose status topic
};

// The machine's host name (gethostname), empty when it has none.
std::string MachineHostName();

class MqttPublisher {
 public:
  // names (may be null) must outlive the publisher. log gets one line per
  // change of the connection, "owtool: mqtt: ...", written from
  // libmosquitto's thread too: it must take writes from any thread (std::cerr does).
  MqttPublisher(MqttSettings settings, const onewire::SensorNames* names, std::ostream& log);
  ~MqttPublisher();
  MqttPublisher(const MqttPublisher&) = delete;
  MqttPublisher& operator=(const MqttPublisher&) = delete;

  // Sets the last will and starts connecting in libmosquitto's own thread.
  // A broker that does not answer yet is no error: it keeps trying.
  // Empty on success; otherwise why the client could not start (out of
  // memory, an invalid host, port or user name, no thread).
  std::string Start();

  // Publishes the round's readings when connected, and keeps the last
  // state of each sensor for the next connection. Safe from any thread.
  void Round(const RoundReport& round);

  // Sensors and service offline, then disconnects and ends the thread;
  // waits at most kMqttStopWaitMs for the broker to take the messages.
  // Rounds after it publish nothing.
  void Stop();

  bool Connected() const { return connected_; }

 private:
  static void OnConnect(struct mosquitto* client, void* self, int code);
  static void OnDisconnect(struct mosquitto* client, void* self, int code);
  static void OnPublish(struct mosquitto* client, void* self, int messageId);

  // Tries to connect until it is under way, when the first try could not
  // even start; waits on acked_, woken by Stop. Each change of the reason a
  // try failed is logged.
  void RetryFirstConnection();
  void LogFailedTry(int code);
  // Publishes each message; the caller holds mutex_. Failures are logged,
  // and a fresh connection publishes the last state again.
  void PublishLocked(const std::vector<MqttMessage>& messages, bool awaitAcks);
  // One line to the log, with the prefix; each different line only once in a row.
  void Log(const std::string& line);

  const MqttSettings settings_;
  const std::string brokerText_;  // as the log names it
  std::ostream& log_;
  struct mosquitto* client_ = nullptr;

  std::mutex mutex_;  // guards all below, and the order of publishing
  std::condition_variable acked_;  // also wakes the first connection's retries
  std::thread firstConnect_;
  MqttSensorStates states_;
  std::set<int> awaitedAcks_;
  bool stopping_ = false;
  std::atomic<bool> connected_{false};

  std::mutex logMutex_;
  std::string lastLogged_;
};

}  // namespace owtool

#endif
