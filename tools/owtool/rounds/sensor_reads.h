// owtool's policy for reading a thermometer over a line that noise and power
// trouble spoil: a scratchpad read by Match ROM is tried again until it is
// right or has failed kReadAttempts times, and a sensor that shows its
// power-on value converts again. The exchanges themselves are the
// thermometer layer's. Nothing here ever hands out a value that failed its checks.
#ifndef OWTOOL_SENSOR_READS_H
#define OWTOOL_SENSOR_READS_H

#include <optional>
#include <string>

#include "bus_ops.h"
#include "ds18x20.h"
#include "exit_codes.h"
#include "round_report.h"

namespace owtool {

// A read is about 150 echoes, and a lost one anywhere spoils it: at one echo
// in 500 lost, a quarter of all attempts fail. Five attempts make a sensor
// that fails on such a line rarer than one read in a thousand.
inline constexpr int kReadAttempts = 5;

struct ThermometerRead {
  std::optional<double> celsius;   // none when the read failed
  int resolutionBits = 12;         // from the sensor's configuration, when read
  int attempts = 0;                // scratchpad reads it took
  ExitCode status = ExitOk;        // why it failed
  ReadFault fault = ReadFault::Other;
  std::string error;
  bool portFailed = false;
  bool interrupted = false;
};

// The kind of a read that failed on the bus, or on what its bytes meant.
ReadFault ReadFaultOf(const onewire::BusFault& fault);
ReadFault ReadFaultOf(ds18x20::Fault fault);

// Reads one thermometer by Match ROM. A read that fails (a lost echo, a CRC
// mismatch, a sensor that did not answer) is tried again, up to kReadAttempts
// in all. The DS18B20's power-on value means that no conversion ran: the
// sensor alone converts again before the next attempt. A failed port ends
// the attempts at once (portFailed).
ThermometerRead ReadThermometer(onewire::Bus& bus, onewire::Pacer& pacer, const onewire::RomCode& rom);

}  // namespace owtool

#endif
