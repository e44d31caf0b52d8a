#include "terminal_sinks.h"

#include "open_failure_message.h"

namespace owtool {

void TerminalSink::PortWouldNotOpen(const std::string& port, std::int32_t driverError, int systemError) {
  err_ << "owtool: " << OpenFailureMessage(port, driverError, systemError) << "\n";
  err_.flush();
}

void TerminalSink::Round(const RoundReport& report) {
  out_ << Results(report);
  out_.flush();
  err_ << Diagnostics(report, how_);
  err_.flush();
}

std::string TextSink::Results(const RoundReport& report) {
  const std::string text = FormatText(report, how_);
  // A blank line between the rounds of --watch keeps them apart; events
  // between rounds stand without one.
  const bool apart = shown_ && !text.empty() && !report.eventsOnly;
  shown_ = shown_ || !text.empty();
  return apart ? "\n" + text : text;
}

std::string JsonSink::Results(const RoundReport& report) { return FormatJson(report, how_); }

std::string EventLogSink::Results(const RoundReport& report) { return FormatEvents(report, how_); }

std::unique_ptr<TerminalSink> MakeTerminalSink(bool json, const Presentation& how, std::ostream& out,
                                               std::ostream& err) {
  if (json) return std::make_unique<JsonSink>(how, out, err);
  return std::make_unique<TextSink>(how, out, err);
}

}  // namespace owtool
