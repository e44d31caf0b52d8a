// The serial line as the input describes it: the test suite's fake port with
// echoes, lost echoes, refused writes and refused line speeds taken from the
// input, for the targets that drive the real driver.
#ifndef WIRELINK_FUZZ_FUZZ_LINE_H
#define WIRELINK_FUZZ_FUZZ_LINE_H

#include <cstdint>

#include "fake_serial_port.h"
#include "fuzz_input.h"

namespace fuzz {

// Layout, from the current position of the input:
//   flags byte: bit 0 failures follow, bit 1 echoes given bit by bit,
//               bit 2 tick counter about to wrap, bit 3 a latency byte follows,
//               bit 4 the adapter is silent
//   failures:   count byte (1..4 used), then per failure a kind byte
//               (0 write refused, 1 echo lost, 2 line speed refused, 3 echo
//               late: the index's high bits give 10..320 ms) and a 16-bit
//               index (the write, or the speed change, counted from 0)
//   latency:    one byte, in half milliseconds (past 50 ms an echo is late)
//   tick:       one byte, how many ms before the counter wraps
//   echoes:     length byte L, then L bytes. Taken as they are, one echo per
//               byte written; given bit by bit, the first byte is the reset's
//               echo and each further byte gives eight slot echoes, 0xFF for
//               a 1 and 0x00 for a 0, least significant first.
// Returns false when the line is a plain one: no failure, no delay, no echo
// given, so the bus model (or the port's loop-back) answers everything.
bool ConfigureLine(FuzzInput& in, wirelink::testing::FakeSerialPort& port);

// Installs the fake as the driver's port for one run and returns the driver
// to its state at load afterwards, before the fake is gone.
class DriverOnFake {
 public:
  explicit DriverOnFake(wirelink::testing::FakeSerialPort& port) { wirelink::DriverUseSerialPort(&port); }
  ~DriverOnFake() { wirelink::DriverUseSerialPort(nullptr); }
  DriverOnFake(const DriverOnFake&) = delete;
  DriverOnFake& operator=(const DriverOnFake&) = delete;
};

// The last-error codes the driver may ever leave.
inline bool IsKnownError(std::int32_t code) { return code == 0 || code == 1 || code == 4 || code == 6; }

}  // namespace fuzz

#endif
