// The terminal as a sink of rounds: results on standard output, as text or
// as JSON, and the warnings and failures of each round on standard error.
// serve's log is one too: its events and failures, while the readings go to
// the broker and the metrics.
#ifndef OWTOOL_TERMINAL_SINKS_H
#define OWTOOL_TERMINAL_SINKS_H

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "report.h"
#include "round_sink.h"

namespace owtool {

// What every terminal sink does: each round's results (a subclass says
// which) to out, then its diagnostics to err, both flushed at once, since a
// pipe reader of --watch wants each round as it comes.
class TerminalSink : public RoundSink {
 public:
  TerminalSink(const Presentation& how, std::ostream& out, std::ostream& err) : how_(how), out_(out), err_(err) {}

  void PortWouldNotOpen(const std::string& port, std::int32_t driverError, int systemError) override;
  void Round(const RoundReport& report) override;

 protected:
  // What goes to out for this report.
  virtual std::string Results(const RoundReport& report) = 0;

  const Presentation how_;

 private:
  std::ostream& out_;
  std::ostream& err_;
};

// Lines for people; the rounds of a watch are kept apart by a blank line.
class TextSink final : public TerminalSink {
 public:
  using TerminalSink::TerminalSink;

 protected:
  std::string Results(const RoundReport& report) override;

 private:
  bool shown_ = false;  // some text went out already
};

// One JSON document per line, per event and per round.
class JsonSink final : public TerminalSink {
 public:
  using TerminalSink::TerminalSink;

 protected:
  std::string Results(const RoundReport& report) override;
};

// serve's log: only the events go to out, as lines; the failures to err.
class EventLogSink final : public TerminalSink {
 public:
  using TerminalSink::TerminalSink;

 protected:
  std::string Results(const RoundReport& report) override;
};

// The sink for scan and read: JSON with --json, text otherwise.
std::unique_ptr<TerminalSink> MakeTerminalSink(bool json, const Presentation& how, std::ostream& out,
                                               std::ostream& err);

}  // namespace owtool

#endif
