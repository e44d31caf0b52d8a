// A run of owtool over a bus: the rounds of scan or read, and the session that
// repeats them for --watch and serve, keeping what it learnt between rounds.
#ifndef OWTOOL_SESSION_H
#define OWTOOL_SESSION_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bus.h"
#include "configure.h"
#include "rom_code.h"
#include "round_sink.h"
#include "sensor_memory.h"

namespace owtool {

// After the port fails, a watch tries to open it again this often.
inline constexpr std::uint32_t kReopenEveryMs = 3000;

// What a session runs.
struct SessionPlan {
  std::string port;
  RoundKind rounds = RoundKind::Scan;
  std::optional<std::uint32_t> watchMs;  // the period of a watch; none: one round
  bool forceParasite = false;            // read every sensor as a parasite-powered one (--parasite)
  ConfigureRequest configure;            // what a configure round writes
};

// Opens the port, runs one round or, with watchMs, one round per period until
// the pacer reports a stop, and closes the port with the line settled.
// `chosen` (from --sensor) are read with no search; otherwise a read
// searches first, and a watch searches again only when a sensor stops
// answering or kSearchEveryMs have passed; the sensors that `memory`
// recalls are read along with those the first search finds, and what the
// read found is remembered again. A watch whose port fails reports "port
// lost", opens it again every kReopenEveryMs, and reports "port back". Every
// round and event goes to sink. Returns the exit status: ExitPortOpen when
// the port will not open at the start (the sink hears why), otherwise the
// status of the last round completed.
int RunSession(const SessionPlan& plan, const std::vector<onewire::RomCode>& chosen, onewire::Bus& bus,
               onewire::Pacer& pacer, SensorMemory& memory, RoundSink& sink);

}  // namespace owtool

#endif
