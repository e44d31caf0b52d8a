#include "mqtt_publisher.h"

#include <mosquitto.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace owtool {
namespace {

const char kLogPrefix[] = "owtool: mqtt: ";

// libmosquitto's set-up is not thread-safe and belongs to the process, not
// to a client: once, on first use, undone at exit.
int MosquittoLibraryStatus() {
  struct Library {
    int status = mosquitto_lib_init();
    ~Library() {
      if (status == MOSQ_ERR_SUCCESS) mosquitto_lib_cleanup();
    }
  };
  static const Library library;
  return library.status;
}

// errno must still be the call's when code is MOSQ_ERR_ERRNO.
std::string Reason(int code) {
  return code == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(code);
}

}  // namespace

std::string MachineHostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

MqttPublisher::MqttPublisher(MqttSettings settings, const onewire::SensorNames* names, std::ostream& log)
    : settings_(std::move(settings)),
      brokerText_(HostPortText(settings_.broker)),
      log_(log),
      states_(names, ExpireAfterSeconds(settings_.periodMs), StatusTopic(settings_.instanceLevel)) {}

MqttPublisher::~MqttPublisher() { Stop(); }

std::string MqttPublisher::Start() {
  if (client_ != nullptr) return "";
  const int library = MosquittoLibraryStatus();
  if (library != MOSQ_ERR_SUCCESS) return std::string("cannot set up the MQTT library: ") + Reason(library);
  // A clean session with a name of the library's choosing: nothing is left
  // waiting at the broker for a client that may never return, and two
  // services on one machine do not throw each other out.
  client_ = mosquitto_new(nullptr, true, this);
  if (client_ == nullptr) return std::string("cannot create an MQTT client: ") + std::strerror(errno);
  const auto fail = [this](const char* what, int code) {
    const std::string message = what + (": " + Reason(code));
    mosquitto_destroy(client_);
    client_ = nullptr;
    return message;
  };

  const std::string status = StatusTopic(settings_.instanceLevel);
  int code = mosquitto_will_set(client_, status.c_str(), static_cast<int>(std::strlen(kMqttOffline)), kMqttOffline,
                                kMqttQos, true);
  if (code != MOSQ_ERR_SUCCESS) return fail("cannot set the MQTT last will", code);
  if (!settings_.user.empty()) {
    code = mosquitto_username_pw_set(client_, settings_.user.c_str(),
                                     settings_.password.empty() ? nullptr : settings_.password.c_str());
    if (code != MOSQ_ERR_SUCCESS) return fail("cannot set the MQTT user", code);
  }
  code = mosquitto_reconnect_delay_set(client_, kMqttReconnectFirstSeconds, kMqttReconnectMostSeconds, true);
  if (code != MOSQ_ERR_SUCCESS) return fail("cannot set the MQTT reconnect delay", code);
  mosquitto_connect_callback_set(client_, &MqttPublisher::OnConnect);
  mosquitto_disconnect_callback_set(client_, &MqttPublisher::OnDisconnect);
  mosquitto_publish_callback_set(client_, &MqttPublisher::OnPublish);

  // The network thread waits for the first connection to be under way and
  // from then on reconnects by itself; a broker that is not up yet (serve
  // may start before it) is tried here again until then.
  code = mosquitto_loop_start(client_);
  if (code != MOSQ_ERR_SUCCESS) return fail("cannot start the MQTT network thread", code);
  Log("connecting to " + brokerText_ + ", status on " + status);
  code = mosquitto_connect_async(client_, settings_.broker.host.c_str(), settings_.broker.port, kMqttKeepAliveSeconds);
  if (code == MOSQ_ERR_INVAL) {
    mosquitto_loop_stop(client_, true);
    return fail(("cannot connect to the MQTT broker at " + brokerText_).c_str(), code);
  }
  if (code != MOSQ_ERR_SUCCESS) {
    LogFailedTry(code);
    firstConnect_ = std::thread([this] { RetryFirstConnection(); });
  }
  return "";
}

void MqttPublisher::LogFailedTry(int code) {
  // The same reason again is not logged again (Log); a new one is.
  Log("cannot reach " + brokerText_ + ": " + Reason(code) + "; trying again");
}

void MqttPublisher::RetryFirstConnection() {
  unsigned delay = kMqttReconnectFirstSeconds;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!acked_.wait_for(lock, std::chrono::seconds(delay), [this] { return stopping_; })) {
    lock.unlock();
    const int code =
        mosquitto_connect_async(client_, settings_.broker.host.c_str(), settings_.broker.port, kMqttKeepAliveSeconds);
    if (code != MOSQ_ERR_SUCCESS) LogFailedTry(code);
    lock.lock();
    if (code == MOSQ_ERR_SUCCESS) return;
    delay = std::min(delay * 2, kMqttReconnectMostSeconds);
  }
}

void MqttPublisher::Round(const RoundReport& round) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_ || client_ == nullptr) return;
  const std::vector<MqttMessage> messages = states_.Update(round);
  // While away, the state is only kept: the next connection publishes the
  // last of it, and libmosquitto holds no backlog of older readings.
  if (connected_) PublishLocked(messages, false);
}

void MqttPublisher::Stop() {
  if (client_ == nullptr) return;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    acked_.notify_all();
    if (connected_) {
      std::vector<MqttMessage> messages = states_.AllOffline();
      messages.push_back(StatusMessage(settings_.instanceLevel, false));
      PublishLocked(messages, true);
      acked_.wait_for(lock, std::chrono::milliseconds(kMqttStopWaitMs),
                      [this] { return awaitedAcks_.empty() || !connected_; });
    }
  }
  if (firstConnect_.joinable()) firstConnect_.join();
  // Connected, the network thread ends once the disconnect has gone out.
  // Otherwise it may be between tries or in the middle of one, which a
  // disconnect does not reach: it is cancelled.
  const int code = mosquitto_disconnect(client_);
  mosquitto_loop_stop(client_, code != MOSQ_ERR_SUCCESS);
  if (code == MOSQ_ERR_SUCCESS) Log("disconnected from " + brokerText_);
  mosquitto_destroy(client_);
  client_ = nullptr;
  connected_ = false;
}

void MqttPublisher::OnConnect(struct mosquitto*, void* self, int code) {
  auto* publisher = static_cast<MqttPublisher*>(self);
  if (code != 0) {
    publisher->Log(publisher->brokerText_ + " refused the connection: " + mosquitto_connack_string(code));
    return;
  }
  publisher->Log("connected to " + publisher->brokerText_);
  const std::lock_guard<std::mutex> lock(publisher->mutex_);
  if (publisher->stopping_) return;
  publisher->connected_ = true;
  // A broker that restarted has lost its retained messages, and one that
  // stayed up holds the last will's offline: everything is said again.
  std::vector<MqttMessage> messages = {StatusMessage(publisher->settings_.instanceLevel, true)};
  const std::vector<MqttMessage> states = publisher->states_.Everything();
  messages.insert(messages.end(), states.begin(), states.end());
  publisher->PublishLocked(messages, false);
}

void MqttPublisher::OnDisconnect(struct mosquitto*, void* self, int code) {
  auto* publisher = static_cast<MqttPublisher*>(self);
  bool wasConnected = false;
  {
    const std::lock_guard<std::mutex> lock(publisher->mutex_);
    wasConnected = publisher->connected_.exchange(false);
  }
  publisher->acked_.notify_all();
  // Code 0 is our own disconnect; a refused connection was logged as such
  // (OnConnect). A connection that ends before the broker answered is a
  // listener that is no MQTT broker, or wants TLS or websockets.
  if (code == 0 || code == MOSQ_ERR_CONN_REFUSED) return;
  if (wasConnected) {
    publisher->Log("connection to " + publisher->brokerText_ + " lost: " + Reason(code) + "; reconnecting");
  } else if (code == MOSQ_ERR_ERRNO) {
    publisher->LogFailedTry(code);  // the connect itself failed, after it was under way
  } else {
    publisher->Log(publisher->brokerText_ + " closed the connection before answering (" + Reason(code) +
                   "); is it a TLS or websockets listener, or no MQTT broker? trying again");
  }
}

void MqttPublisher::OnPublish(struct mosquitto*, void* self, int messageId) {
  auto* publisher = static_cast<MqttPublisher*>(self);
  {
    const std::lock_guard<std::mutex> lock(publisher->mutex_);
    publisher->awaitedAcks_.erase(messageId);
  }
  publisher->acked_.notify_all();
}

void MqttPublisher::PublishLocked(const std::vector<MqttMessage>& messages, bool awaitAcks) {
  for (const MqttMessage& message : messages) {
    int messageId = 0;
    const int code = mosquitto_publish(client_, &messageId, message.topic.c_str(),
                                       static_cast<int>(message.payload.size()), message.payload.data(), kMqttQos,
                                       message.retain);
    if (code != MOSQ_ERR_SUCCESS) {
      // The rest would fail alike; the next connection publishes the state again.
      Log("cannot publish to " + message.topic + ": " + Reason(code));
      return;
    }
    if (awaitAcks) awaitedAcks_.insert(messageId);
  }
}

void MqttPublisher::Log(const std::string& line) {
  const std::lock_guard<std::mutex> lock(logMutex_);
  if (line == lastLogged_) return;
  lastLogged_ = line;
  log_ << (kLogPrefix + line + "\n") << std::flush;
}

}  // namespace owtool
