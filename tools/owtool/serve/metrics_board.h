// What owtool serve shows to Prometheus: the rounds of --watch folded into
// gauges and counters, and written out in the text exposition format 0.0.4.
// Rounds come from the reading thread, scrapes from the HTTP server's, so
// the board guards its state with a lock of its own.
#ifndef OWTOOL_METRICS_BOARD_H
#define OWTOOL_METRICS_BOARD_H

#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "names.h"
#include "round_report.h"
#include "rom_code.h"

namespace owtool {

// The label value for why a read failed: a short word that stays the same
// however the failure is worded ("crc", "all_zero", "no_answer", "power_on",
// "port", "bus"), and "other" when nobody said why.
const char* ReadFailureReason(ReadFault fault);

// A label value as the exposition format wants it: backslash, double quote
// and newline escaped, and each byte that is not part of valid UTF-8
// replaced by U+FFFD.
std::string LabelValue(const std::string& text);

class MetricsBoard {
 public:
  // names: the names file's names for the name label; may be null (no
  // names), and must outlive the board.
  explicit MetricsBoard(const onewire::SensorNames* names);

  // Takes in one round of --watch (or one of its event-only reports).
  // A temperature sample stands only for a sensor whose read succeeded in
  // the latest round: a sensor that failed, went missing or sits on a bus
  // that went down has none, so that no stale value is scraped as fresh.
  // Its counters and the time of its last good reading stay.
  // An interrupted round showed nothing and changes nothing.
  void Round(const RoundReport& round);

  // The whole board in the text exposition format, sensors in ROM order.
  std::string Exposition() const;

 private:
  struct SensorState {
    std::optional<double> celsius;             // the latest round's good reading
    std::optional<std::time_t> lastSuccess;    // when the round of the last good reading started
    std::map<std::string, std::uint64_t> errors;  // failed reads by reason
  };

  void DropTemperatures();

  const onewire::SensorNames* names_;
  mutable std::mutex mutex_;
  std::map<onewire::RomCode, SensorState> sensors_;  // RomCode order is RomText order: family byte first
  bool busUp_ = false;                      // nothing is known of the bus before its first round
  std::uint64_t rounds_ = 0;
  std::size_t sensorsRead_ = 0;             // readings in the latest round, good or failed
};

}  // namespace owtool

#endif
