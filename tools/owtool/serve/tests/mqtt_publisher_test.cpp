// The MQTT sink against a real broker: mosquitto on 127.0.0.1 and a free
// port, watched by a subscriber of our own. Every check waits for a
// condition with a generous deadline; nothing relies on how long anything takes.
#include "mqtt_publisher.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "round_builders.h"

namespace owtool {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr milliseconds kDeadline{20000};  // far beyond any healthy wait
constexpr milliseconds kPoll{100};

const onewire::RomCode kB20 = {0x28, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x01};
const onewire::RomCode kS20 = {0x10, 0x0A, 0x00, 0x08, 0x02, 0x08, 0x00, 0x5C};

// Polls cond every kPoll until it holds or kDeadline passes.
bool Eventually(const std::function<bool()>& cond) {
  const auto end = steady_clock::now() + kDeadline;
  while (!cond()) {
    if (steady_clock::now() > end) return false;
    std::this_thread::sleep_for(kPoll);
  }
  return true;
}

std::string FindBroker() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(std::string(path != nullptr ? path : "") + ":/usr/sbin:/usr/local/sbin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = dir + "/mosquitto";
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

bool Listening(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// Ends a child with the signal, then waits for it (SIGKILL after the deadline).
void EndChild(pid_t pid, int signal) {
  kill(pid, signal);
  int status = 0;
  if (!Eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
}

// mosquitto on 127.0.0.1 only. With persistence it keeps retained messages
// and sessions over a stop with SIGTERM, as a broker does over a restart.
class Broker {
 public:
  Broker(std::string program, int port, bool persistent, const std::string& more = "allow_anonymous true\n")
      : program_(std::move(program)), port_(port) {
    char dir[] = "/tmp/owtool_mqtt_XXXXXX";
    dir_ = mkdtemp(dir) != nullptr ? dir : "/tmp";
    // Started as root, mosquitto becomes its own user before it saves.
    chmod(dir_.c_str(), 0777);
    std::ofstream config(dir_ + "/mosquitto.conf");
    config << "listener " << port_ << " 127.0.0.1\nlog_type all\n" << more;
    if (persistent) {
      config << "persistence true\npersistence_location " << dir_ << "/\n";
    } else {
      config << "persistence false\n";
    }
  }
  ~Broker() {
    Stop(SIGKILL);
    std::error_code ignored;  // a leftover in /tmp fails no test
    std::filesystem::remove_all(dir_, ignored);
  }

  // Starts it and waits until it takes connections.
  bool Start() {
    pid_ = fork();
    if (pid_ == 0) {
      const int log = open((dir_ + "/mosquitto.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(log, 1);
      dup2(log, 2);
      execl(program_.c_str(), program_.c_str(), "-c", (dir_ + "/mosquitto.conf").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid_ > 0 && Eventually([this] { return Listening(port_); });
  }

  // What it wrote, to explain a failure.
  std::string Log() const {
    std::ifstream log(dir_ + "/mosquitto.log");
    return std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
  }

  void Stop(int signal) {
    if (pid_ > 0) EndChild(pid_, signal);
    pid_ = -1;
  }

 private:
  std::string program_;
  int port_;
  std::string dir_;
  pid_t pid_ = -1;
};

struct Received {
  std::string topic;
  std::string payload;
  bool retained;
};

// Records every message on the sink's topics. A persistent session keeps
// what is published while it is away (the broker restarting), so that no
// check depends on who reconnects first; it subscribes once, so that the
// broker does not send its retained messages again on a reconnect.
class Subscriber {
 public:
  Subscriber(int port, bool persistent) {
    client_ = mosquitto_new(persistent ? "owtool_mqtt_test_subscriber" : nullptr, !persistent, this);
    mosquitto_reconnect_delay_set(client_, 1, 1, false);
    mosquitto_connect_callback_set(client_, [](struct mosquitto* client, void* self, int code) {
      auto* me = static_cast<Subscriber*>(self);
      if (code != 0 || me->subscribing_) return;
      me->subscribing_ = true;
      const char* topics[] = {"wirelink/#", "homeassistant/#"};
      mosquitto_subscribe_multiple(client, nullptr, 2, const_cast<char* const*>(topics), 1, 0, nullptr);
    });
    mosquitto_subscribe_callback_set(client_, [](struct mosquitto*, void* self, int, int, const int*) {
      static_cast<Subscriber*>(self)->subscribed_ = true;
    });
    mosquitto_message_callback_set(client_, [](struct mosquitto*, void* self, const mosquitto_message* message) {
      auto* me = static_cast<Subscriber*>(self);
      const std::lock_guard<std::mutex> lock(me->mutex_);
      me->received_.push_back({message->topic,
                               std::string(static_cast<const char*>(message->payload),
                                           static_cast<std::size_t>(message->payloadlen)),
                               message->retain});
    });
    started_ = mosquitto_connect(client_, "127.0.0.1", port, 60) == MOSQ_ERR_SUCCESS &&
               mosquitto_loop_start(client_) == MOSQ_ERR_SUCCESS;
  }
  ~Subscriber() {
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, false);
    mosquitto_destroy(client_);
  }

  // Whether it is subscribed, waiting for the broker's word.
  bool Ready() const { return started_ && Eventually([this] { return subscribed_.load(); }); }

  std::vector<Received> Messages() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  std::size_t Count() { return Messages().size(); }

  // The payloads received on topic, from the index `from` on.
  std::vector<std::string> On(const std::string& topic, std::size_t from = 0) {
    std::vector<std::string> payloads;
    const std::vector<Received> all = Messages();
    for (std::size_t i = from; i < all.size(); ++i) {
      if (all[i].topic == topic) payloads.push_back(all[i].payload);
    }
    return payloads;
  }

  // Whether the last message on topic (from `from` on) says payload, and
  // came retained when asked, waiting for it up to the deadline.
  bool Awaits(const std::string& topic, const std::string& payload, std::size_t from = 0, bool retained = false) {
    return Eventually([&] {
      const std::vector<Received> all = Messages();
      for (std::size_t i = all.size(); i > from; --i) {
        const Received& last = all[i - 1];
        if (last.topic == topic) return last.payload == payload && (!retained || last.retained);
      }
      return false;
    });
  }

 private:
  struct mosquitto* client_ = nullptr;
  bool started_ = false;
  bool subscribing_ = false;  // libmosquitto's thread only
  std::atomic<bool> subscribed_{false};
  std::mutex mutex_;
  std::vector<Received> received_;
};

// A log that libmosquitto's thread writes to while the test reads it.
class SharedLog : public std::stringbuf {
 public:
  std::string Text() {
    const std::lock_guard<std::recursive_mutex> lock(mutex_);
    return str();
  }

 protected:
  int sync() override { return 0; }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    const std::lock_guard<std::recursive_mutex> lock(mutex_);
    return std::stringbuf::xsputn(text, count);
  }
  int_type overflow(int_type c) override {
    const std::lock_guard<std::recursive_mutex> lock(mutex_);
    return std::stringbuf::overflow(c);
  }

 private:
  std::recursive_mutex mutex_;  // xsputn may call overflow
};

class MqttPublisherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = FindBroker();
    if (program_.empty()) GTEST_SKIP() << "mosquitto is not installed";
    port_ = FreePort();
    ASSERT_NE(port_, 0);
    ASSERT_EQ(mosquitto_lib_init(), MOSQ_ERR_SUCCESS);
    ASSERT_EQ(names_.Add(kB20, "k\xC3\xBC" "che \"2\""), "");
  }
  void TearDown() override { mosquitto_lib_cleanup(); }

  MqttSettings Settings(const std::string& instance = "pi-ttyUSB0") const {
    MqttSettings settings;
    settings.broker = {"127.0.0.1", port_};
    settings.periodMs = 30000;  // so that the configs' expire_after is 90 s, not the minute's floor
    settings.instanceLevel = instance;
    return settings;
  }

  std::string program_;
  int port_ = 0;
  onewire::SensorNames names_;
  SharedLog logBuffer_;
  std::ostream log_{&logBuffer_};
  const std::string status_ = StatusTopic("pi-ttyUSB0");
  const std::string otherStatus_ = StatusTopic("pi-ttyUSB1");
};

TEST_F(MqttPublisherTest, AnnouncesSensorsPublishesReadingsAndSaysOfflineOnStop) {
  Broker broker(program_, port_, false);
  MqttPublisher publisher(Settings(), &names_, log_);
  // serve may start before the broker: no error, and the round is kept.
  ASSERT_EQ(publisher.Start(), "");
  publisher.Round(Readings({Reading(kB20, 21.5), Reading(kS20, std::nullopt)}));
  EXPECT_NE(logBuffer_.Text().find("owtool: mqtt: connecting to 127.0.0.1:" + std::to_string(port_) +
                                   ", status on wirelink/pi-ttyUSB0/status\n"),
            std::string::npos)
      << logBuffer_.Text();

  ASSERT_TRUE(broker.Start());
  ASSERT_TRUE(Eventually([&] { return publisher.Connected(); })) << logBuffer_.Text();

  // What Home Assistant finds when it subscribes later comes retained. The
  // first subscriber only makes sure that the broker has it all, so that
  // none of it reaches the second one live.
  const std::vector<std::pair<std::string, std::string>> retained = {
      {DiscoveryTopic(kB20), DiscoveryConfig(kB20, &names_, 90, status_)},
      {DiscoveryTopic(kS20), DiscoveryConfig(kS20, &names_, 90, status_)},
      {AvailabilityTopic(kB20), "online"},
      {AvailabilityTopic(kS20), "offline"},  // failed: never a number
      {status_, "online"},
  };
  Subscriber first(port_, false);
  ASSERT_TRUE(first.Ready());
  for (const auto& [topic, payload] : retained) EXPECT_TRUE(first.Awaits(topic, payload)) << topic;
  Subscriber late(port_, false);
  ASSERT_TRUE(late.Ready());
  for (const auto& [topic, payload] : retained) EXPECT_TRUE(late.Awaits(topic, payload, 0, true)) << topic;
  EXPECT_TRUE(late.On(TemperatureTopic(kS20)).empty());

  const std::size_t before = late.Count();
  publisher.Round(Readings({Reading(kB20, 21.5625), Reading(kS20, -10.125)}));
  EXPECT_TRUE(late.Awaits(TemperatureTopic(kB20), "21.5625", before));
  EXPECT_TRUE(late.Awaits(TemperatureTopic(kS20), "-10.125", before));
  EXPECT_TRUE(late.Awaits(AvailabilityTopic(kS20), "online", before));

  const std::size_t failed = late.Count();
  publisher.Round(Readings({Reading(kB20, std::nullopt), Reading(kS20, -10.0)}));
  EXPECT_TRUE(late.Awaits(AvailabilityTopic(kB20), "offline", failed));
  EXPECT_TRUE(late.Awaits(TemperatureTopic(kS20), "-10.0", failed));
  EXPECT_TRUE(late.On(TemperatureTopic(kB20), failed).empty()) << "a failed sensor never sends a number";

  const std::size_t stopping = late.Count();
  publisher.Stop();
  EXPECT_TRUE(late.Awaits(AvailabilityTopic(kS20), "offline", stopping));
  EXPECT_TRUE(late.Awaits(status_, "offline", stopping));
  const std::string log = logBuffer_.Text();
  EXPECT_NE(log.find("owtool: mqtt: connected to 127.0.0.1:"), std::string::npos) << log;
  EXPECT_NE(log.find("owtool: mqtt: disconnected from 127.0.0.1:"), std::string::npos) << log;
}

TEST_F(MqttPublisherTest, LastReadingsArriveWhenTheBrokerReturns) {
  Broker broker(program_, port_, true);
  ASSERT_TRUE(broker.Start());
  Subscriber watcher(port_, true);
  ASSERT_TRUE(watcher.Ready());
  MqttPublisher publisher(Settings(), &names_, log_);
  ASSERT_EQ(publisher.Start(), "");
  ASSERT_TRUE(Eventually([&] { return publisher.Connected(); })) << logBuffer_.Text();
  publisher.Round(Readings({Reading(kB20, 20.0), Reading(kS20, 19.0)}));
  ASSERT_TRUE(watcher.Awaits(TemperatureTopic(kB20), "20.0"));

  broker.Stop(SIGTERM);
  ASSERT_TRUE(Eventually([&] { return !publisher.Connected(); }));
  const std::size_t away = watcher.Count();
  publisher.Round(Readings({Reading(kB20, 22.0), Reading(kS20, std::nullopt)}));
  publisher.Round(Readings({Reading(kB20, 23.5), Reading(kS20, 18.0)}));

  ASSERT_TRUE(broker.Start());
  EXPECT_TRUE(watcher.Awaits(TemperatureTopic(kB20), "23.5", away)) << logBuffer_.Text() << broker.Log();
  EXPECT_TRUE(watcher.Awaits(TemperatureTopic(kS20), "18.0", away));
  EXPECT_TRUE(watcher.Awaits(status_, "online", away));
  // Only the last reading of each: nothing of what was missed. (A reading
  // sent before the broker went, whose acknowledgement it lost, may come
  // again: QoS 1 allows that, and it is not what this is about.)
  const std::vector<std::string> b20 = watcher.On(TemperatureTopic(kB20), away);
  EXPECT_EQ(std::count(b20.begin(), b20.end(), "22.0"), 0);
  EXPECT_EQ(std::count(b20.begin(), b20.end(), "23.5"), 1);
  const std::vector<std::string> s20 = watcher.On(AvailabilityTopic(kS20), away);
  EXPECT_EQ(std::count(s20.begin(), s20.end(), "offline"), 0);
  const std::string log = logBuffer_.Text();
  EXPECT_NE(log.find("owtool: mqtt: connection to 127.0.0.1:" + std::to_string(port_) + " lost: "), std::string::npos)
      << log;
}

// A process that dies without Stop leaves its last will: its own status
// offline, and that of another instance on the same host untouched.
TEST_F(MqttPublisherTest, LastWillSaysOfflineWhenTheProcessDies) {
  Broker broker(program_, port_, false);
  ASSERT_TRUE(broker.Start());
  int connected[2];
  int release[2];
  ASSERT_EQ(pipe(connected), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::ostringstream quiet;
    MqttPublisher publisher(Settings(), nullptr, quiet);
    const bool up = publisher.Start().empty() && Eventually([&] { return publisher.Connected(); });
    const char byte = up ? 'c' : 'x';
    (void)!write(connected[1], &byte, 1);
    pollfd wait = {release[0], POLLIN, 0};
    poll(&wait, 1, static_cast<int>(kDeadline.count()));
    _exit(0);  // no Stop, no disconnect: as if killed
  }
  pollfd wait = {connected[0], POLLIN, 0};
  char byte = 0;
  ASSERT_EQ(poll(&wait, 1, static_cast<int>(kDeadline.count())), 1);
  ASSERT_EQ(read(connected[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'c');
  // Started after the fork: a child forked from a process with threads may
  // not start its own.
  MqttPublisher other(Settings("pi-ttyUSB1"), nullptr, log_);
  ASSERT_EQ(other.Start(), "");
  ASSERT_TRUE(Eventually([&] { return other.Connected(); })) << logBuffer_.Text();

  Subscriber watcher(port_, false);
  ASSERT_TRUE(watcher.Ready());
  EXPECT_TRUE(watcher.Awaits(status_, "online"));
  const std::size_t alive = watcher.Count();
  (void)!write(release[1], "x", 1);
  int status = 0;
  EXPECT_TRUE(Eventually([&] { return waitpid(child, &status, WNOHANG) == child; }));
  EXPECT_TRUE(watcher.Awaits(status_, "offline", alive));
  EXPECT_TRUE(watcher.On(otherStatus_, alive).empty()) << "the other instance's status stays";
  EXPECT_TRUE(watcher.Awaits(otherStatus_, "online"));
  for (int fd : {connected[0], connected[1], release[0], release[1]}) close(fd);
}

// Two instances on one host (one per adapter): each has its own status, and
// one's goodbye leaves the other online.
TEST_F(MqttPublisherTest, TwoInstancesKeepTheirOwnStatus) {
  Broker broker(program_, port_, false);
  ASSERT_TRUE(broker.Start());
  MqttPublisher first(Settings("pi-ttyUSB0"), nullptr, log_);
  MqttPublisher second(Settings("pi-ttyUSB1"), nullptr, log_);
  ASSERT_EQ(first.Start(), "");
  ASSERT_EQ(second.Start(), "");
  ASSERT_TRUE(Eventually([&] { return first.Connected() && second.Connected(); })) << logBuffer_.Text();
  Subscriber watcher(port_, false);
  ASSERT_TRUE(watcher.Ready());
  EXPECT_TRUE(watcher.Awaits(status_, "online"));
  EXPECT_TRUE(watcher.Awaits(otherStatus_, "online"));

  const std::size_t before = watcher.Count();
  first.Stop();
  EXPECT_TRUE(watcher.Awaits(status_, "offline", before));
  EXPECT_TRUE(watcher.On(otherStatus_, before).empty());
  // Retained as the broker holds it now, for whoever asks later.
  Subscriber late(port_, false);
  ASSERT_TRUE(late.Ready());
  EXPECT_TRUE(late.Awaits(status_, "offline", 0, true));
  EXPECT_TRUE(late.Awaits(otherStatus_, "online", 0, true));
}

// A listener that takes the connection and closes it at once: no MQTT broker
// (or one that wants TLS). Returns its port; closes each connection it gets
// until the test ends.
class ClosingListener {
 public:
  ClosingListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd_, 8) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
    if (pipe(stop_) != 0) stop_[0] = stop_[1] = -1;
    thread_ = std::thread([this] {
      for (;;) {
        pollfd ready[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (poll(ready, 2, -1) < 0 || ready[1].revents != 0) return;
        const int client = accept(fd_, nullptr, nullptr);
        if (client >= 0) {
          ++accepted_;
          close(client);
        }
      }
    });
  }
  ~ClosingListener() {
    (void)!write(stop_[1], "x", 1);
    thread_.join();
    for (int fd : {fd_, stop_[0], stop_[1]}) close(fd);
  }
  int Port() const { return port_; }
  int Accepted() const { return accepted_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  int stop_[2] = {-1, -1};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// Each way a broker cannot be had is logged with its reason, once for as
// long as the reason stays the same.
TEST_F(MqttPublisherTest, SaysWhyTheBrokerCannotBeHad) {
  const std::string broker = "127.0.0.1:" + std::to_string(port_);
  {
    // Nothing listening.
    MqttPublisher publisher(Settings(), nullptr, log_);
    ASSERT_EQ(publisher.Start(), "");
    EXPECT_TRUE(Eventually([&] {
      return logBuffer_.Text().find("owtool: mqtt: cannot reach " + broker + ": Connection refused; trying again\n") !=
             std::string::npos;
    })) << logBuffer_.Text();
  }
  {
    // A listener that closes the connection at once.
    ClosingListener closing;
    MqttSettings settings = Settings();
    settings.broker.port = closing.Port();
    MqttPublisher publisher(settings, nullptr, log_);
    ASSERT_EQ(publisher.Start(), "");
    const std::string line =
        "owtool: mqtt: 127.0.0.1:" + std::to_string(closing.Port()) + " closed the connection before answering (";
    EXPECT_TRUE(Eventually([&] {
      return logBuffer_.Text().find(line) != std::string::npos && closing.Accepted() >= 2;
    })) << logBuffer_.Text();
    const std::string log = logBuffer_.Text();
    EXPECT_EQ(log.find(line), log.rfind(line)) << "told once while the reason stays: " << log;
  }
  {
    // Refused credentials: a broker that lets nobody in.
    Broker refusing(program_, port_, false, "allow_anonymous false\n");
    ASSERT_TRUE(refusing.Start());
    MqttSettings settings = Settings();
    settings.user = "wirelink";
    settings.password = "wrong";
    MqttPublisher publisher(settings, nullptr, log_);
    ASSERT_EQ(publisher.Start(), "");
    const std::string line = "owtool: mqtt: " + broker + " refused the connection: ";
    EXPECT_TRUE(Eventually([&] {
      const std::string brokerLog = refusing.Log();
      std::size_t tries = 0;
      for (std::size_t at = brokerLog.find("New connection from"); at != std::string::npos;
           at = brokerLog.find("New connection from", at + 1)) {
        ++tries;
      }
      return logBuffer_.Text().find(line) != std::string::npos && tries >= 2;
    })) << logBuffer_.Text();
    const std::string log = logBuffer_.Text();
    const std::string refused = log.substr(log.find(line));
    EXPECT_NE(refused.find("not authorised"), std::string::npos) << refused;
    EXPECT_EQ(refused.find(line, 1), std::string::npos) << "told once while the reason stays: " << refused;
    EXPECT_EQ(refused.find("closed the connection"), std::string::npos) << refused;
  }
  std::printf("what was logged:\n%s", logBuffer_.Text().c_str());
}

}  // namespace
}  // namespace owtool
