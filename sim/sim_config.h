// What the simulator takes from outside: device specifications on its command
// line and control lines while it runs.
#ifndef OWSIM_SIM_CONFIG_H
#define OWSIM_SIM_CONFIG_H

#include <optional>
#include <string>

#include "bus_model.h"
#include "echo_queue.h"

namespace owsim {

// KIND:TEMP[:ROM], e.g. "DS18B20:23.5" or "ds18s20:-10.5:10A1B2C3D4E5F600".
// KIND is DS18B20 or DS18S20 (any case); TEMP lies in -55..125 °C; ROM is 16
// hex digits in bus order whose family matches the kind and whose CRC holds.
struct DeviceSpec {
  DeviceKind kind = DeviceKind::DS18B20;
  double celsius = 0;
  std::optional<RomCode> rom;
};

// Empty on success; otherwise what is wrong, for the user.
std::string ParseDeviceSpec(const std::string& text, DeviceSpec* device);

// The default code of the index-th device of a kind: valid and stable across runs.
RomCode DefaultRomCode(DeviceKind kind, unsigned index);

const char* KindName(DeviceKind kind);

// Words of control lines and options are taken in any case: `text` in lower case.
std::string ToLower(std::string text);

// A ROM code as 16 hex digits in bus order, with a valid CRC byte and, given a
// kind, its family byte. Empty on success; otherwise what is wrong, for the user.
std::string ParseRom(const std::string& text, std::optional<DeviceKind> kind, RomCode* rom);

// A temperature within the sensors' range -55..125 °C. Empty on success;
// otherwise what is wrong, for the user.
std::string ParseTemperature(const std::string& text, double* celsius);

struct ControlVerb;

// What one control line asks for. The verbs, their words and what each does
// to a running simulator are one table: control_verbs.h.
struct ControlCommand {
  enum Kind { Set, Attach, Detach, DetachAll, Short, Adapter, Latency, Stall, UsbFrame, BrownOut, List, Help, Quit, Nothing };
  Kind kind = Nothing;
  const ControlVerb* verb = nullptr;  // its row in the table; none for Nothing
  std::optional<RomCode> rom;
  double celsius = 0;
  DeviceSpec device;
  bool on = false;
  unsigned latencyMs = 0;        // Latency, Stall
  unsigned stallDurationMs = 0;  // Stall
  unsigned usbFrameMs = 0;       // UsbFrame; 0 is off
  unsigned brownOuts = 0;        // BrownOut: conversions to spoil; its rom, or none for all
};

// Empty on success; otherwise what is wrong, and *command is left as it was.
// A blank line or a comment (#) is Nothing.
std::string ParseControlLine(const std::string& line, ControlCommand* command);

// A number from the whole of `text` ("C" notation), or nothing.
std::optional<double> ParseNumber(const std::string& text);

// Bounds of the timing settings: a latency, and how long anything lasts.
constexpr unsigned kMaxLatencyMs = 10'000;
constexpr unsigned kMaxDurationMs = 86'400'000;  // a day

// Whole milliseconds from the whole of `text`, 0..max, or nothing.
std::optional<unsigned> ParseMilliseconds(const std::string& text, unsigned max);

// How many conversions one brown-out order may spoil: enough for any run.
constexpr unsigned kMaxBrownOuts = 1'000'000;

// ROM:N or all:N, as the --brownout option takes it: `rom` is left empty for
// all. Empty on success; otherwise what is wrong, for the user.
std::string ParseBrownOut(const std::string& text, std::optional<RomCode>* rom, unsigned* conversions);

// The two halves of a brown-out order, apart, as the control line has them.
// Empty on success; otherwise what is wrong, for the user.
std::string ParseBrownOutOrder(const std::string& target, const std::string& count, std::optional<RomCode>* rom,
                               unsigned* conversions);

// MS:DURATION_MS:PERIOD_MS, e.g. "200:500:10000": echoes 200 ms late for
// 500 ms of every 10 s. MS within 0..kMaxLatencyMs; DURATION_MS at least 1
// and at most PERIOD_MS; PERIOD_MS at most kMaxDurationMs.
// Empty on success; otherwise what is wrong, for the user.
std::string ParseSpikes(const std::string& text, SpikeSchedule* spikes);

}  // namespace owsim

#endif
