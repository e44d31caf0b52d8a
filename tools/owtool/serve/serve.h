// owtool serve: the watch of read, its readings handed each round to an MQTT
// broker and to the Prometheus metrics instead of the terminal.
#ifndef OWTOOL_SERVE_H
#define OWTOOL_SERVE_H

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "bus.h"
#include "host_port.h"
#include "names.h"
#include "rom_code.h"
#include "round_sink.h"
#include "sensor_memory.h"

namespace owtool {

inline constexpr int kDefaultMqttPort = 1883;

// What serve runs: its port, the period of its rounds, and where the
// readings go (at least one of mqtt and metrics).
struct ServeSettings {
  std::string port;
  std::uint32_t intervalMs = 0;
  std::optional<std::string> mqtt;              // HOST[:PORT]
  std::optional<std::string> mqttUser;
  std::optional<std::string> mqttPasswordFile;  // the password itself never passes the command line
  std::optional<std::string> mqttId;            // the instance's status topic level; none: host and port
  std::optional<std::string> metrics;           // ADDR:PORT
  bool forceParasite = false;                   // read every sensor as a parasite-powered one
};

// The broker that --mqtt names: "host", "host:1883", "[::1]:1883" or
// "[::1]", at kDefaultMqttPort when no port is given; nothing for an empty
// host or a port outside 1..65535.
std::optional<HostPort> BrokerAddress(const std::string& text);

// The password: the file's first line, without its line end. Empty on
// success; otherwise why it cannot be used (the password never appears).
std::string ReadPasswordFile(const std::string& path, std::string* password);

// Runs serve until SIGINT, SIGTERM or SIGHUP. Each round goes as the session reports
// it to the metrics board and the broker, which take a gone sensor and a
// lost port from its events, and to `log`, which tells the events and
// failures; err
// gets how the sinks start and stop. Returns ExitUsage for a password
// (systemd's credential) without a user name, ExitServeSetup when a sink
// cannot start, ExitPortOpen when the port does not open at the start,
// else ExitOk.
int RunServe(const ServeSettings& settings, const std::vector<onewire::RomCode>& chosen,
             const onewire::SensorNames& names, onewire::Bus& bus, onewire::Pacer& pacer, SensorMemory& memory,
             RoundSink& log, std::ostream& err);

}  // namespace owtool

#endif
