// owtool serve: the watch of read, its readings handed each round to an MQTT
// broker and to the Prometheus metrics instead of the terminal.
#ifndef OWTOOL_SERVE_H
#define OWTOOL_SERVE_H

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "arguments.h"
#include "bus.h"
#include "exit_codes.h"
#include "names.h"
#include "report.h"
#include "rom_code.h"
#include "sensor_memory.h"

namespace owtool {

inline constexpr int kDefaultMqttPort = 1883;

struct HostPort {
  std::string host;
  int port = 0;
};

// "host", "host:1883", "[::1]:1883" or "[::1]"; nothing for an empty host or
// a port outside 1..65535.
std::optional<HostPort> ParseHostPort(const std::string& text, int defaultPort);

// The password: the file's first line, without its line end. Empty on
// success; otherwise why it cannot be used (the password never appears).
std::string ReadPasswordFile(const std::string& path, std::string* password);

// What the sinks hear of a round. A watch reports a lost port and a gone
// sensor as events and reads nothing of them; the sinks hear those as failed
// readings, so that no value they hold outlives the sensor or the port.
class SinkFeed {
 public:
  RoundReport ForSinks(const RoundReport& round);

 private:
  std::vector<onewire::RomCode> known_;
};

// Runs serve until SIGINT or SIGTERM; `options` come from ParseArguments with
// the serve command. Returns ExitServeSetup when a sink cannot start,
// ExitPortOpen when the port does not open at the start, else ExitOk.
int RunServe(const Options& options, const std::vector<onewire::RomCode>& chosen, const onewire::SensorNames& names,
             onewire::Bus& bus, onewire::Pacer& pacer, SensorMemory& memory, std::ostream& out, std::ostream& err);

}  // namespace owtool

#endif
