#include "session.h"

#include <utility>

#include "bus_upkeep.h"
#include "exit_codes.h"
#include "rounds.h"
#include "watch.h"

namespace owtool {
namespace {

// Opens the port; when it will not open, the sink hears why. False then.
bool OpenOrExplain(onewire::PortKeeper& port, RoundSink& sink) {
  if (port.Open()) return true;
  sink.PortWouldNotOpen(port.Port(), port.LastDriverError(), port.LastSystemError());
  return false;
}

// Keeps the sensors that read found for the next run on this port, each
// time the list changes. A memory that cannot be read or written is a
// warning, once each.
class SensorKeeper {
 public:
  SensorKeeper(SensorMemory& memory, bool remembering) : memory_(memory), remembering_(remembering) {
    if (!remembering_) return;
    if (const std::string problem = memory_.Recall(&last_); !problem.empty()) {
      recallWarning_ = "cannot recall the sensors found before: " + problem;
    }
  }

  const RememberedSensors& Recalled() const { return last_; }

  void RememberFound(const Watch& watch, RoundReport& report) {
    if (!recallWarning_.empty()) {
      report.warnings.push_back(recallWarning_);
      recallWarning_.clear();
    }
    if (!remembering_ || !watch.searched) return;
    RememberedSensors found{watch.sensors, {}};
    for (const onewire::RomCode& rom : watch.sensors) {
      if (watch.facts.parasites.count(rom) != 0) found.parasites.insert(rom);
    }
    if (found == last_) return;
    const std::string problem = memory_.Remember(found);
    if (problem.empty()) {
      last_ = std::move(found);
    } else if (!warned_) {
      report.warnings.push_back("cannot remember the sensors found: " + problem);
      warned_ = true;
    }
  }

 private:
  SensorMemory& memory_;
  const bool remembering_;
  RememberedSensors last_;
  std::string recallWarning_;  // told with the first round
  bool warned_ = false;
};

// Only events: what happened between two rounds.
RoundReport BetweenRounds(const std::string& port, std::time_t time, Event event) {
  RoundReport report;
  report.port = port;
  report.time = time;
  report.eventsOnly = true;
  report.events.push_back(std::move(event));
  return report;
}

// Reports the port lost (`why`), closes it and opens it again every
// kReopenEveryMs until it opens, then reports it back. False when a stop
// came first.
bool WaitOutLostPort(onewire::PortKeeper& port, onewire::Pacer& pacer, const std::string& why, RoundSink& sink) {
  sink.Round(BetweenRounds(port.Port(), pacer.WallTime(), {EventKind::PortLost, onewire::RomCode{}, why}));
  port.Lost();
  if (!port.ReopenWhenBack()) return false;
  sink.Round(BetweenRounds(port.Port(), pacer.WallTime(), {EventKind::PortBack, onewire::RomCode{}, ""}));
  return true;
}

// Sleeps until the next round of a watch is due. Rounds keep to the period;
// one that overran starts the next at once. False when a stop came first.
bool SleepToNextRound(onewire::Pacer& pacer, std::uint32_t periodMs, std::uint64_t* nextStart) {
  *nextStart += periodMs;
  const std::uint64_t now = pacer.NowMs();
  if (*nextStart < now) *nextStart = now;
  return pacer.SleepMs(static_cast<std::uint32_t>(*nextStart - now));
}

// The round the plan asks for.
RoundReport OneRound(const SessionPlan& plan, onewire::Bus& bus, onewire::Pacer& pacer, Watch& watch, bool watching) {
  switch (plan.rounds) {
    case RoundKind::Scan: return ScanRound(bus, pacer, plan.port);
    case RoundKind::Read: return WatchReadRound(bus, pacer, plan.port, watch, watching);
    case RoundKind::Alarms: {
      RoundReport report = WatchReadRound(bus, pacer, plan.port, watch, watching);
      MarkAlarms(report);
      return report;
    }
    case RoundKind::Configure: return WatchConfigureRound(bus, pacer, plan.port, watch, plan.configure);
  }
  return {};
}

}  // namespace

int RunSession(const SessionPlan& plan, const std::vector<onewire::RomCode>& chosen, onewire::Bus& bus,
               onewire::Pacer& pacer, SensorMemory& memory, RoundSink& sink) {
  onewire::PortKeeper port(bus, pacer, plan.port, kReopenEveryMs);
  if (!OpenOrExplain(port, sink)) return ExitPortOpen;

  const bool watching = plan.watchMs.has_value();
  Watch watch;
  watch.fixed = !chosen.empty();
  watch.sensors = chosen;
  SensorKeeper keeper(memory, (plan.rounds == RoundKind::Read || plan.rounds == RoundKind::Alarms) && !watch.fixed);
  watch.remembered = keeper.Recalled().sensors;
  // Until the bus says otherwise, a sensor is powered as it was last time.
  watch.facts.parasites = keeper.Recalled().parasites;
  watch.facts.forceParasite = plan.forceParasite;
  int status = ExitOk;
  std::uint64_t nextStart = pacer.NowMs();
  for (;;) {
    RoundReport report = OneRound(plan, bus, pacer, watch, watching);
    if (report.interrupted) break;
    keeper.RememberFound(watch, report);
    sink.Round(report);
    status = report.status;
    if (!watching) break;
    if (report.portFailed) {
      if (!WaitOutLostPort(port, pacer, report.error, sink)) break;
      PortReplaced(watch);
      nextStart = pacer.NowMs();
      continue;
    }
    if (!SleepToNextRound(pacer, *plan.watchMs, &nextStart)) break;
    // Nothing echoed: the port is opened again for the next round, so that
    // the driver finds out afresh, on the line as it is now, what is behind it.
    if (report.status == ExitNoEcho) {
      if (!port.OpenAgain() && !WaitOutLostPort(port, pacer, report.error, sink)) break;
      PortReplaced(watch);
    }
  }

  // The driver takes in the echoes still owed before it closes, so that they
  // cannot reach the next program to open the port.
  port.Close();
  return status;
}

}  // namespace owtool
