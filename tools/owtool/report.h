// What one round found, and how it is shown: text for people, JSON for programs,
// and the messages that go to standard error.
#ifndef OWTOOL_REPORT_H
#define OWTOOL_REPORT_H

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "arguments.h"
#include "exit_codes.h"
#include "rom_code.h"

namespace owtool {

struct SensorReading {
  RomCode rom{};
  std::optional<double> celsius;  // none when the reading failed
  std::string error;              // why it failed
};

struct RoundReport {
  Command command = Command::Scan;
  std::string port;
  std::time_t time = 0;                // when the round started
  std::vector<RomCode> devices;        // scan: every code found, in search order
  std::vector<SensorReading> sensors;  // read: one entry per DS18x20 found
  ExitCode status = ExitOk;            // the first failure of the round
  std::string error;                   // a failure of the round as a whole, empty when none
  std::vector<std::string> warnings;   // things worth knowing that fail nothing
  bool interrupted = false;            // a stop cut the round short: it shows nothing
};

// Records a failure; the first one recorded sets the round's status.
void NoteFailure(RoundReport& report, ExitCode status);

// Standard output for people: one line per device (scan) or per sensor read
// (read); failed sensors appear only in Diagnostics.
std::string FormatText(const RoundReport& report);

// One JSON document on one line, ending in a newline.
std::string FormatJson(const RoundReport& report);

// Lines for standard error, each starting "owtool: " and ending in a newline.
std::string Diagnostics(const RoundReport& report);

// The message for a port that would not open, from the driver's last-error code
// and the system's errno (0 when unknown).
std::string OpenFailureMessage(const std::string& port, std::int32_t driverError, int systemError);

}  // namespace owtool

#endif
