// What the simulator takes from outside: device specifications on its command
// line and control lines while it runs.
#ifndef OWSIM_SIM_CONFIG_H
#define OWSIM_SIM_CONFIG_H

#include <optional>
#include <string>

#include "bus_model.h"
#include "echo_queue.h"

namespace owsim {

// KIND:TEMP[:ROM][:OPTION[,OPTION]...], e.g. "DS18B20:23.5",
// "ds18s20:-10.5:10A1B2C3D4E5F600" or "DS18B20/B1:21.5:parasite".
// KIND is a part's name (parts.h, any case); TEMP lies in the part's range
// (-55..125 °C but for the MAX31850's thermocouple); ROM is 16 hex digits in
// bus order that fit the part and whose CRC holds. The options: parasite;
// address=N (0..15, DS1825 and MAX31850); cold=TEMP (the MAX31850's cold
// junction, -40..125) and fault=open|gnd|vdd (its thermocouple).
struct DeviceSpec {
  DeviceKind kind = DeviceKind::DS18B20;
  double celsius = 0;
  std::optional<RomCode> rom;
  DeviceOptions options;
};

// Empty on success; otherwise what is wrong, for the user.
std::string ParseDeviceSpec(const std::string& text, DeviceSpec* device);

// Words of control lines and options are taken in any case: `text` in lower case.
std::string ToLower(std::string text);

// A ROM code as 16 hex digits in bus order, with a valid CRC byte and, given a
// kind, its family byte and one of its patterns. Empty on success; otherwise
// what is wrong, for the user.
std::string ParseRom(const std::string& text, std::optional<DeviceKind> kind, RomCode* rom);

// A temperature within the sensors' range -55..125 °C, or the range of the
// part `kind`. Empty on success; otherwise what is wrong, for the user.
std::string ParseTemperature(const std::string& text, double* celsius);
std::string ParseTemperature(const std::string& text, DeviceKind kind, double* celsius);

// A temperature any part can show (the widest range), or nothing.
std::optional<double> ParseAnyTemperature(const std::string& text);

struct ControlVerb;

// What one control line asks for. The verbs, their words and what each does
// to a running simulator are one table: control_verbs.h.
struct ControlCommand {
  enum Kind { Set, Attach, Detach, DetachAll, Short, Adapter, Latency, Stall, UsbFrame, BrownOut, List, Help, Quit, Nothing };
  Kind kind = Nothing;
  const ControlVerb* verb = nullptr;  // its row in the table; none for Nothing
  std::optional<RomCode> rom;
  double celsius = 0;
  std::string temperatureText;   // Set: as typed, for a device that cannot take it
  DeviceSpec device;
  bool on = false;
  unsigned latencyMs = 0;        // Latency, Stall
  unsigned stallDurationMs = 0;  // Stall
  unsigned usbFrameMs = 0;       // UsbFrame; 0 is off
  unsigned brownOuts = 0;        // BrownOut: conversions to spoil; its rom, or none for all
  BrownOutEnding ending = BrownOutEnding::PowerUp;  // BrownOut
  std::string topic;             // Help: the verb to explain, or empty for the list
};

// Empty on success; otherwise what is wrong (for a known verb with too few
// or too many words, what it takes), and *command is left as it was.
// A blank line or a comment (#) is Nothing.
std::string ParseControlLine(const std::string& line, ControlCommand* command);

// A number from the whole of `text` in plain decimal: an optional sign,
// digits, and a fraction after a point ("-10.5"); nothing for any other text
// (hex, exponents, "inf", blanks) and for a value no double holds.
std::optional<double> ParseNumber(const std::string& text);

// Bounds of the timing settings: a latency, and how long anything lasts.
constexpr unsigned kMaxLatencyMs = 10'000;
constexpr unsigned kMaxDurationMs = 86'400'000;  // a day

// Whole milliseconds from the whole of `text`, 0..max, or nothing.
std::optional<unsigned> ParseMilliseconds(const std::string& text, unsigned max);

// How many conversions one brown-out order may spoil: enough for any run.
constexpr unsigned kMaxBrownOuts = 1'000'000;

// ROM:N[:ENDING] or all:N[:ENDING], as the --brownout option takes it:
// `rom` is left empty for all; ENDING is power-up (the default) or 07FF.
// Empty on success; otherwise what is wrong, for the user, and the targets
// are left as they were.
std::string ParseBrownOut(const std::string& text, std::optional<RomCode>* rom, unsigned* conversions,
                          BrownOutEnding* ending = nullptr);

// The parts of a brown-out order, apart, as the control line has them; an
// empty `ending` is the default. Empty on success; otherwise what is wrong,
// for the user, and the targets are left as they were.
std::string ParseBrownOutOrder(const std::string& target, const std::string& count, std::optional<RomCode>* rom,
                               unsigned* conversions, const std::string& ending = "",
                               BrownOutEnding* how = nullptr);

// MS:DURATION_MS:PERIOD_MS, e.g. "200:500:10000": echoes 200 ms late for
// 500 ms of every 10 s. MS within 0..kMaxLatencyMs; DURATION_MS at least 1
// and at most PERIOD_MS; PERIOD_MS at most kMaxDurationMs.
// Empty on success; otherwise what is wrong, for the user.
std::string ParseSpikes(const std::string& text, SpikeSchedule* spikes);

}  // namespace owsim

#endif
