#include "serve.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "exit_codes.h"
#include "metrics_board.h"
#include "metrics_server.h"
#include "mqtt_messages.h"
#include "mqtt_publisher.h"
#include "password_text.h"
#include "session.h"
#include "small_file.h"

namespace owtool {

std::optional<HostPort> BrokerAddress(const std::string& text) {
  HostPort broker;
  // A broker listens on a port of its own: 0 names none.
  if (!ParseHostPort(text, kDefaultMqttPort, &broker).empty() || broker.port < 1) return std::nullopt;
  return broker;
}

std::string ReadPasswordFile(const std::string& path, std::string* password) {
  const onewire::SmallFile file = onewire::ReadSmallFile(path, kLargestPasswordFile);
  if (file.trouble != onewire::FileTrouble::None) {
    return onewire::SmallFileProblem(file, "password file", path, kLargestPasswordFile);
  }
  if (const std::string problem = PasswordOfText(file.text, password); !problem.empty()) {
    return "the password file " + path + " " + problem;
  }
  return "";
}

namespace {

// The board and the metrics server that shows it, when --metrics asks for
// them. False when the server cannot start; err says why.
bool StartMetrics(const ServeSettings& settings, const onewire::SensorNames& names, std::ostream& err,
                  std::unique_ptr<MetricsBoard>* board, std::unique_ptr<MetricsServer>* server) {
  if (!settings.metrics) return true;
  *board = std::make_unique<MetricsBoard>(&names);
  MetricsBoard* shown = board->get();
  *server = std::make_unique<MetricsServer>([shown] { return shown->Exposition(); });
  if (const std::string problem = (*server)->Start(*settings.metrics); !problem.empty()) {
    err << "owtool: cannot serve metrics: " << problem << "\n";
    return false;
  }
  // The bound port, which port 0 leaves to the system to pick.
  err << "owtool: metrics on http://" << (*server)->Address() << "/metrics\n";
  return true;
}

// The password file that --mqtt-password-file names, or the one systemd
// hands over as a credential; none when neither is there.
std::optional<std::string> PasswordFileFor(const ServeSettings& settings) {
  if (settings.mqttPasswordFile) return settings.mqttPasswordFile;
  if (const char* credentials = std::getenv("CREDENTIALS_DIRECTORY")) {
    const std::string candidate = std::string(credentials) + "/mqtt-password";
    // Asked of the name, never opened here: a FIFO there must not hold serve.
    struct stat status {};
    if (stat(candidate.c_str(), &status) == 0) return candidate;
  }
  return std::nullopt;
}

// The MQTT publisher, connecting, when --mqtt asks for one. ExitOk when it
// starts or none is asked for; ExitUsage for a password without a user,
// which a broker would never be given; ExitServeSetup when its settings or
// password file cannot be used or it cannot start. err says why.
int StartMqtt(const ServeSettings& settings, const onewire::SensorNames& names, std::ostream& err,
              std::unique_ptr<MqttPublisher>* mqtt) {
  if (!settings.mqtt) return ExitOk;
  const std::optional<HostPort> broker = BrokerAddress(*settings.mqtt);
  if (!broker) {
    err << "owtool: invalid --mqtt value '" << *settings.mqtt << "': expected HOST[:PORT]\n";
    return ExitServeSetup;
  }
  MqttSettings mqttSettings;
  mqttSettings.broker = *broker;
  mqttSettings.user = settings.mqttUser.value_or("");
  mqttSettings.periodMs = settings.intervalMs;
  mqttSettings.instanceLevel = InstanceTopicLevel(settings.mqttId, MachineHostName(), settings.port);
  if (const std::optional<std::string> passwordFile = PasswordFileFor(settings)) {
    // The command line's --mqtt-password-file without --mqtt-user is refused
    // with the other options; this is systemd's credential.
    if (mqttSettings.user.empty()) {
      err << "owtool: the MQTT password in " << *passwordFile
          << " needs a user name: set mqtt-user (--mqtt-user) too\n";
      return ExitUsage;
    }
    if (const std::string problem = ReadPasswordFile(*passwordFile, &mqttSettings.password); !problem.empty()) {
      err << "owtool: " << problem << "\n";
      return ExitServeSetup;
    }
  }
  *mqtt = std::make_unique<MqttPublisher>(mqttSettings, &names, err);
  if (const std::string problem = (*mqtt)->Start(); !problem.empty()) {
    err << "owtool: mqtt: " << problem << "\n";
    return ExitServeSetup;
  }
  return ExitOk;
}

// Each round to the metrics board and the broker, then to the log.
class ServeSinks final : public RoundSink {
 public:
  ServeSinks(RoundSink& log, MetricsBoard* board, MqttPublisher* mqtt) : log_(log), board_(board), mqtt_(mqtt) {}

  // Only the log has something to say: no round ran, so the board and the
  // broker have nothing to show.
  void PortWouldNotOpen(const std::string& port, std::int32_t driverError, int systemError) override {
    log_.PortWouldNotOpen(port, driverError, systemError);
  }

  void Round(const RoundReport& round) override {
    if (board_ != nullptr) board_->Round(round);
    if (mqtt_ != nullptr) mqtt_->Round(round);
    log_.Round(round);
  }

 private:
  RoundSink& log_;
  MetricsBoard* board_;
  MqttPublisher* mqtt_;
};

}  // namespace

int RunServe(const ServeSettings& settings, const std::vector<onewire::RomCode>& chosen,
             const onewire::SensorNames& names, onewire::Bus& bus, onewire::Pacer& pacer, SensorMemory& memory,
             RoundSink& log, std::ostream& err) {
  std::unique_ptr<MetricsBoard> board;
  std::unique_ptr<MetricsServer> server;
  if (!StartMetrics(settings, names, err, &board, &server)) return ExitServeSetup;
  std::unique_ptr<MqttPublisher> mqtt;
  if (const int status = StartMqtt(settings, names, err, &mqtt); status != ExitOk) return status;

  SessionPlan plan;
  plan.port = settings.port;
  plan.rounds = RoundKind::Read;
  plan.watchMs = settings.intervalMs;
  plan.forceParasite = settings.forceParasite;
  ServeSinks sinks(log, board.get(), mqtt.get());
  const int status = RunSession(plan, chosen, bus, pacer, memory, sinks);
  if (mqtt) mqtt->Stop();
  if (server) server->Stop();
  // A stop asked for is the end of a service's work, not a failure.
  return status == ExitPortOpen ? status : ExitOk;
}

}  // namespace owtool
