// Where the rounds of a run go: the session hands each report to a sink and
// knows nothing of terminals, JSON, brokers or metrics. owtool's terminal
// writes text or JSON through one; serve hands the same reports to its
// log, its MQTT broker and its metrics board.
#ifndef OWTOOL_ROUND_SINK_H
#define OWTOOL_ROUND_SINK_H

#include <cstdint>
#include <string>

#include "round_report.h"

namespace owtool {

class RoundSink {
 public:
  virtual ~RoundSink() = default;
  // The port would not open at the start, so no round follows: the driver's
  // last error and the system's errno (0 when it left none) say why.
  virtual void PortWouldNotOpen(const std::string& port, std::int32_t driverError, int systemError) = 0;
  // A round that ran to its end, or (eventsOnly) what happened between two.
  // A round that a stop cut short never arrives.
  virtual void Round(const RoundReport& report) = 0;
};

}  // namespace owtool

#endif
