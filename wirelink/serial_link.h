// The serial link: the driver's process-wide state, the port it drives, and
// the accounting of echoes owed for the bytes written to it.
// Nothing here is exported from the shared library.
#ifndef WIRELINK_SERIAL_LINK_H
#define WIRELINK_SERIAL_LINK_H

#include <cstdint>

#include "serial_port.h"
#include "wirelink.h"

namespace wirelink {

constexpr std::uint32_t kSlowBaud = 9600;     // reset and presence
constexpr std::uint32_t kFastBaud = 115200;   // write and read slots
constexpr std::uint32_t kEchoDeadlineMs = 50; // an echo not here by then is late or lost
// The bytes of one write that the port has not taken by then are not written.
// A longest block's 4088 slot bytes take 355 ms on the line at 115200 baud.
constexpr std::uint32_t kWriteDeadlineMs = 1000;
// A line that has not gone quiet for one echo deadline within this is
// sending on its own (a wrong device, a noisy line): the exchange fails.
constexpr std::uint32_t kResyncLimitMs = 1000;
// Echoes on their way at once, at the most: a terminal's input queue holds
// 4096 bytes, and so does a simulated adapter's queue of echoes. More would
// be lost as in a UART overrun.
constexpr std::uint32_t kEchoRoom = 4096;

class BusMaster;

// The process-wide driver state: all zero when the library is loaded.
struct DriverState {
  std::int32_t LastError = ErrNone;
  SerialHandle PortHandle = 0;
  bool PortFast = false;
  // Echoes still owed for bytes written: write slots do not wait for theirs,
  // and an adapter behind USB returns them milliseconds late.
  std::uint32_t PortEchoesOwed = 0;
  // Set when the count above cannot be trusted: an echo missed its deadline
  // (it may be lost, or only late), input came that nobody asked for, or the
  // port has just been opened (a killed predecessor's echoes may be on their
  // way). Until the line has been quiet for one echo deadline, no echo is
  // taken for the answer to a byte written.
  bool PortOutOfStep = false;
  // The master chosen when the port was last opened; none before the first
  // open, when the passive one serves.
  BusMaster* Master = nullptr;
};

DriverState& Driver();

// Puts a serial backend in place of the platform's (nullptr restores it) and
// returns the driver state to its state at load. For tests.
void DriverUseSerialPort(SerialPort* port);

// The backend in use: the one a test put in place, else the platform's.
SerialPort& Serial();

// True when the speed asked for is in force (ErrNone). False with ErrPortIo
// when refused, or when the line could not be brought back in step first.
bool PortSetSpeed(bool fast);
// Applies the speed without looking at the echoes: only for a port whose
// bytes are all accounted for (a change of speed) or freshly opened.
// False with ErrPortIo when the port refuses the settings; ErrNone otherwise.
bool PortApplySpeed(bool fast);
// Takes in the echoes still owed while the link is in step, each within its
// deadline; the first that does not come puts the link out of step. Leaves LastError alone.
void PortTakeOwedEchoes();
// Before a slot: counts off the echoes owed that have already come, and
// discards the input once nothing is owed; input nobody asked for puts the
// link out of step. Never waits, never discards bytes not yet sent. Leaves LastError alone.
void PortPurge();
// Brings the link in step with nothing owed: in step, takes the echoes
// still owed in order, each within the deadline; out of step, discards the
// input until the line has been quiet for one echo deadline. False when the
// line did not go quiet within kResyncLimitMs or the port failed (the link
// stays out of step). Leaves LastError alone.
bool PortResync();
// The drain before a reset: PortResync, whose result it returns.
bool PortDrain();
// Hands the bytes to the port in one write; an echo is owed for each it took.
// Returns how many it took (fewer when the write failed). Leaves LastError alone.
std::uint32_t PortWriteBytes(const std::uint8_t* data, std::uint32_t count);
// False when the write fails. Leaves LastError alone.
bool PortWriteByte(std::uint8_t value);
// Takes the next byte that arrives, within one echo deadline. False when none
// came in time or the port failed; either puts the link out of step. Leaves LastError alone.
bool PortNextEcho(std::uint8_t* value);
// Reads the echo of the last byte written, taking in older echoes first.
// False when any of them failed to come (dest untouched). Leaves LastError alone.
bool PortReadByte(std::uint8_t* dest);

}  // namespace wirelink

#endif
