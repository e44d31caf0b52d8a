// How a round is shown on the terminal: text for people, JSON for programs,
// and the messages that go to standard error.
#ifndef OWTOOL_REPORT_H
#define OWTOOL_REPORT_H

#include <ctime>
#include <string>

#include "names.h"
#include "round_report.h"

namespace owtool {

// How the results are shown, beyond the report itself.
struct Presentation {
  const onewire::SensorNames* names = nullptr;  // names to show beside the codes
  bool fahrenheit = false;             // degrees Fahrenheit in text; both scales in JSON
  bool timestamps = false;             // text lines start with the local time (--watch)
};

// Standard output for people: one line per device (scan) or per sensor read
// (read), after one line per event; failed sensors appear only in Diagnostics.
std::string FormatText(const RoundReport& report, const Presentation& how);

// The events of the report alone, one line each, as FormatText writes them.
std::string FormatEvents(const RoundReport& report, const Presentation& how);

// One JSON document per line: one per event, then the round's.
std::string FormatJson(const RoundReport& report, const Presentation& how);

// Lines for standard error, each starting "owtool: " and ending in a newline.
std::string Diagnostics(const RoundReport& report, const Presentation& how);

// "2023-11-14T23:13:20+01:00": local time with its offset from UTC.
std::string IsoLocalTime(std::time_t time);

}  // namespace owtool

#endif
