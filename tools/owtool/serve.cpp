#include "serve.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "host_port.h"
#include "metrics_board.h"
#include "metrics_server.h"
#include "mqtt_publisher.h"
#include "session.h"

namespace owtool {

std::optional<HostPort> ParseHostPort(const std::string& text, int defaultPort) {
  HostPort parsed;
  // A broker listens on a port of its own: 0 names none.
  if (!SplitHostPort(text, defaultPort, &parsed.host, &parsed.port).empty() || parsed.port < 1) return std::nullopt;
  return parsed;
}

std::string ReadPasswordFile(const std::string& path, std::string* password) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return "cannot read the password file " + path + ": " + std::strerror(errno);
  std::string line;
  std::getline(file, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) return "the password file " + path + " is empty";
  *password = line;
  return "";
}

RoundReport SinkFeed::ForSinks(const RoundReport& round) {
  RoundReport fed = round;
  const auto failAll = [&](const std::vector<onewire::RomCode>& roms, const std::string& why) {
    for (const onewire::RomCode& rom : roms) {
      const bool listed = std::any_of(fed.sensors.begin(), fed.sensors.end(),
                                      [&](const SensorReading& reading) { return reading.rom == rom; });
      if (listed) continue;
      SensorReading failed;
      failed.rom = rom;
      failed.error = why;
      fed.sensors.push_back(failed);
    }
  };
  for (const Event& event : round.events) {
    if (event.kind == EventKind::PortLost) {
      fed.portFailed = true;
      failAll(known_, "the port was lost: " + event.detail);
    } else if (event.kind == EventKind::SensorGone) {
      failAll({event.rom}, "the sensor is gone");
    }
  }
  for (const SensorReading& reading : round.sensors) {
    if (std::find(known_.begin(), known_.end(), reading.rom) == known_.end()) known_.push_back(reading.rom);
  }
  return fed;
}

int RunServe(const Options& options, const std::vector<onewire::RomCode>& chosen, const onewire::SensorNames& names,
             onewire::Bus& bus, onewire::Pacer& pacer, SensorMemory& memory, std::ostream& out, std::ostream& err) {
  std::unique_ptr<MetricsBoard> board;
  std::unique_ptr<MetricsServer> server;
  if (options.metrics) {
    board = std::make_unique<MetricsBoard>(&names);
    server = std::make_unique<MetricsServer>([&board] { return board->Exposition(); });
    if (const std::string problem = server->Start(*options.metrics); !problem.empty()) {
      err << "owtool: cannot serve metrics on " << *options.metrics << ": " << problem << "\n";
      return ExitServeSetup;
    }
    err << "owtool: metrics on http://" << *options.metrics << "/metrics\n";
  }

  std::unique_ptr<MqttPublisher> mqtt;
  if (options.mqtt) {
    const std::optional<HostPort> broker = ParseHostPort(*options.mqtt, kDefaultMqttPort);
    if (!broker) {
      err << "owtool: invalid --mqtt value '" << *options.mqtt << "': expected HOST[:PORT]\n";
      return ExitServeSetup;
    }
    MqttSettings settings;
    settings.host = broker->host;
    settings.port = broker->port;
    settings.user = options.mqttUser.value_or("");
    settings.periodMs = options.intervalMs.value_or(kDefaultServeIntervalMs);
    // systemd hands a password file over as a credential.
    std::optional<std::string> passwordFile = options.mqttPasswordFile;
    if (!passwordFile) {
      if (const char* credentials = std::getenv("CREDENTIALS_DIRECTORY")) {
        const std::string candidate = std::string(credentials) + "/mqtt-password";
        if (std::ifstream(candidate)) passwordFile = candidate;
      }
    }
    if (passwordFile) {
      if (const std::string problem = ReadPasswordFile(*passwordFile, &settings.password); !problem.empty()) {
        err << "owtool: " << problem << "\n";
        return ExitServeSetup;
      }
    }
    mqtt = std::make_unique<MqttPublisher>(settings, &names, err);
    if (const std::string problem = mqtt->Start(); !problem.empty()) {
      err << "owtool: mqtt: " << problem << "\n";
      return ExitServeSetup;
    }
  }

  Options watch = options;
  watch.command = Command::Read;
  watch.watchMs = options.intervalMs.value_or(kDefaultServeIntervalMs);
  Presentation how;
  how.names = &names;
  how.timestamps = true;
  how.results = false;
  SinkFeed feed;
  how.roundDone = [&](const RoundReport& round) {
    const RoundReport fed = feed.ForSinks(round);
    if (board) board->Round(fed);
    if (mqtt) mqtt->Round(fed);
  };
  const int status = RunSession(watch, chosen, how, bus, pacer, memory, out, err);
  if (mqtt) mqtt->Stop();
  if (server) server->Stop();
  // A stop asked for is the end of a service's work, not a failure.
  return status == ExitPortOpen ? status : ExitOk;
}

}  // namespace owtool
