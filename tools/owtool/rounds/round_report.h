// What one round of scan or read found, and what happened between rounds of
// a watch: the one kind of report that every sink of owtool takes in.
#ifndef OWTOOL_ROUND_REPORT_H
#define OWTOOL_ROUND_REPORT_H

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "bus_ops.h"
#include "ds18x20.h"
#include "exit_codes.h"
#include "rom_code.h"

namespace owtool {

// What a round does: list every device, read the thermometers, read them and
// compare each with its alarm limits, or write a configuration into them.
enum class RoundKind { Scan, Read, Alarms, Configure };

// Why a sensor's read failed, as a value: whoever sorts failures by kind
// (the metrics) switches on it and never reads the words.
enum class ReadFault {
  Crc,       // the scratchpad failed its CRC: noise on the line
  AllZero,   // the scratchpad read all zero: a line held low
  NoAnswer,  // the sensor, or every device, stayed silent
  PowerOn,   // the sensor kept its power-on value: its conversions do not complete
  PowerLost,     // the sensor's conversions lost their power
  Thermocouple,  // a thermocouple converter reports its thermocouple open or shorted
  Port,      // the serial port failed
  Bus,       // the adapter fell silent, a time slot went unanswered, or the driver failed otherwise
  Other,     // nobody said why
};

struct SensorReading {
  onewire::RomCode rom{};
  std::optional<double> celsius;       // none when the reading failed
  std::string error;                   // why it failed, in words
  ReadFault fault = ReadFault::Other;  // why it failed, as a kind; only without celsius
  int resolutionBits = 12;             // how finely the sensor converts
  std::optional<ds18x20::AlarmLimits> alarms;  // its TH and TL, for parts that have them, when read
  bool parasite = false;                       // read as a parasite-powered part
  bool thermocouple = false;                   // a MAX31850, which shares its family code with the DS1825
  bool alarm = false;  // alarms: the reading is at or beyond a limit, as the part itself judges it
  bool saved = false;  // configure: the configuration was copied to the EEPROM
  bool configured = false;  // configure: the part took what was written; celsius stays empty
};

// Things that happen between rounds of --watch, each reported once.
enum class EventKind { SensorAppeared, SensorGone, PortLost, PortBack };

struct Event {
  EventKind kind = EventKind::SensorAppeared;
  onewire::RomCode rom{};  // the sensor's events
  std::string detail;      // PortLost: why
};

struct RoundReport {
  RoundKind kind = RoundKind::Scan;
  std::string port;
  std::time_t time = 0;                   // when the round started
  std::vector<onewire::RomCode> devices;  // scan: every code found, in search order
  std::vector<SensorReading> sensors;     // read: one entry per sensor read
  std::vector<onewire::RomCode> absent;   // remembered sensors that no longer answer: not shown
  std::vector<Event> events;              // shown before the round's results
  bool eventsOnly = false;                // no round ran: only the events are shown
  ExitCode status = ExitOk;               // the first failure of the round
  std::string error;                      // a failure of the round as a whole, empty when none
  std::vector<std::string> warnings;      // things worth knowing that fail nothing
  bool interrupted = false;               // a stop cut the round short: it shows nothing
  bool portFailed = false;                // the port itself failed during the round
};

// Records a failure; the first one recorded sets the round's status.
void NoteFailure(RoundReport& report, ExitCode status);

// Records a bus operation's failure as the round's: its status, its message
// when the round has none yet, and whether the port failed.
void NoteBusFault(RoundReport& report, const onewire::BusFault& fault);

}  // namespace owtool

#endif
