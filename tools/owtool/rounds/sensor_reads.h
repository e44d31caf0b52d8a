// owtool's policy for reading a thermometer over a line that noise and power
// trouble spoil: a scratchpad read by Match ROM is tried again until it is
// right or has failed kReadAttempts times, and a sensor that shows its
// power-on value, or lost its power while converting, converts again. The exchanges themselves are the
// thermometer layer's. Nothing here ever hands out a value that failed its checks.
#ifndef OWTOOL_SENSOR_READS_H
#define OWTOOL_SENSOR_READS_H

#include <optional>
#include <string>

#include "bus_ops.h"
#include "ds18x20.h"
#include "exit_codes.h"
#include "round_report.h"
#include "thermometer_bus.h"

namespace owtool {

// A read is about 150 echoes, and a lost one anywhere spoils it: at one echo
// in 500 lost, a quarter of all attempts fail. Five attempts make a sensor
// that fails on such a line rarer than one read in a thousand.
inline constexpr int kReadAttempts = 5;

struct ThermometerRead {
  std::optional<double> celsius;   // none when the read failed
  int resolutionBits = 12;         // from the sensor's configuration, when read
  std::optional<ds18x20::AlarmLimits> alarms;  // TH and TL, for parts that have them
  bool thermocouple = false;                   // the bytes are a MAX31850's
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

// Reads one thermometer by Match ROM, after the round converted it. A read
// that fails (a lost echo, a CRC mismatch, a sensor that did not answer) is
// tried again, up to kReadAttempts in all. A conversion that did not run or
// lost its power, and a DS18S20's unconfirmed 85.0, make the sensor alone
// convert again, as its power allows, before the next attempt. A failed
// port ends the attempts at once (portFailed).
ThermometerRead ReadThermometer(onewire::Bus& bus, onewire::Pacer& pacer, const thermometer::ConversionTarget& sensor);

}  // namespace owtool

#endif
