// What one round found, and how it is shown: text for people, JSON for programs,
// and the messages that go to standard error.
#ifndef OWTOOL_REPORT_H
#define OWTOOL_REPORT_H

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "arguments.h"
#include "exit_codes.h"
#include "names.h"
#include "rom_code.h"

namespace owtool {

struct SensorReading {
  onewire::RomCode rom{};
  std::optional<double> celsius;  // none when the reading failed
  std::string error;              // why it failed
  int resolutionBits = 12;        // how finely the sensor converts
};

// Things that happen between rounds of --watch, each reported once.
enum class EventKind { SensorAppeared, SensorGone, PortLost, PortBack };

struct Event {
  EventKind kind = EventKind::SensorAppeared;
  onewire::RomCode rom{};  // the sensor's events
  std::string detail;  // PortLost: why
};

struct RoundReport {
  Command command = Command::Scan;
  std::string port;
  std::time_t time = 0;                // when the round started
  std::vector<onewire::RomCode> devices;  // scan: every code found, in search order
  std::vector<SensorReading> sensors;  // read: one entry per sensor read
  std::vector<onewire::RomCode> absent;  // remembered sensors that no longer answer: not shown
  std::vector<Event> events;           // shown before the round's results
  bool eventsOnly = false;             // no round ran: only the events are shown
  ExitCode status = ExitOk;            // the first failure of the round
  std::string error;                   // a failure of the round as a whole, empty when none
  std::vector<std::string> warnings;   // things worth knowing that fail nothing
  bool interrupted = false;            // a stop cut the round short: it shows nothing
  bool portFailed = false;             // the port itself failed during the round
};

// How the results are shown, beyond the report itself.
struct Presentation {
  const onewire::SensorNames* names = nullptr;  // names to show beside the codes
  bool fahrenheit = false;             // degrees Fahrenheit in text; both scales in JSON
  bool timestamps = false;             // text lines start with the local time (--watch)
  // False for serve: only events and failures are written; the readings go to
  // roundDone, which sees every report, events-only ones included.
  bool results = true;
  std::function<void(const RoundReport&)> roundDone;
};

// Records a failure; the first one recorded sets the round's status.
void NoteFailure(RoundReport& report, ExitCode status);

// Standard output for people: one line per device (scan) or per sensor read
// (read), after one line per event; failed sensors appear only in Diagnostics.
std::string FormatText(const RoundReport& report, const Presentation& how);

// One JSON document per line: one per event, then the round's.
std::string FormatJson(const RoundReport& report, const Presentation& how);

// Lines for standard error, each starting "owtool: " and ending in a newline.
std::string Diagnostics(const RoundReport& report, const Presentation& how);

// A JSON string of any bytes: escaped where JSON wants it, and every byte
// that is not part of valid UTF-8 replaced by U+FFFD, so that the document
// stays valid whatever a port or sensor is called.
std::string JsonString(const std::string& text);

// The shortest text that reads back as the same double, so a reading keeps
// every sixteenth: 21.5 as "21.5", -10.125 as "-10.125", zero as "0".
std::string JsonNumber(double value);

// "2023-11-14T23:13:20+01:00": local time with its offset from UTC.
std::string IsoLocalTime(std::time_t time);

// The message for a port that would not open, from the driver's last-error code
// and the system's errno (0 when unknown).
std::string OpenFailureMessage(const std::string& port, std::int32_t driverError, int systemError);

}  // namespace owtool

#endif
