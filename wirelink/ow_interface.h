// The driver's inner layers, for the exports in ow_interface.cpp and for tests.
// Nothing here is exported from the shared library.
#ifndef WIRELINK_OW_INTERFACE_H
#define WIRELINK_OW_INTERFACE_H

#include <cstdint>

#include "serial_port.h"
#include "wirelink.h"

namespace wirelink {

constexpr std::uint32_t kSlowBaud = 9600;     // reset and presence
constexpr std::uint32_t kFastBaud = 115200;   // write and read slots
constexpr std::uint32_t kEchoDeadlineMs = 50; // an echo not here by then is late or lost
constexpr std::uint32_t kWriteDeadlineMs = 1000;  // a byte the port will not take by then is not written
// A line that has not gone quiet for one echo deadline within this is
// sending on its own (a wrong device, a noisy line): the exchange fails.
constexpr std::uint32_t kResyncLimitMs = 1000;
constexpr std::uint8_t kResetByte = 0xF0;
constexpr std::uint8_t kPresenceLow = 0x10;   // a presence pulse leaves the reset echo
constexpr std::uint8_t kPresenceHigh = 0xE0;  // within 0x10..0xE0
// The loop-back test byte. At 9600 baud no low run of 0x55 is longer than
// two bit times (about 208 us), so no device takes it for a reset (480 us)
// and answers with a presence pulse: its echo comes back unchanged from any
// adapter that echoes at all. A reset's echo, whose low nibble the master
// holds at 0, can never read as 0x55.
constexpr std::uint8_t kEchoTestByte = 0x55;
constexpr std::uint8_t kWriteOneByte = 0xFF;  // also the read slot
constexpr std::uint8_t kWriteZeroByte = 0x00;
constexpr std::uint8_t kSearchRomCommand = 0xF0;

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
};

DriverState& Driver();

// Puts a serial backend in place of the platform's (nullptr restores it) and
// returns the driver state to its state at load. For tests.
void DriverUseSerialPort(SerialPort* port);

extern const std::uint8_t Crc8Table[256];

// Serial link.
// True when the speed asked for is in force (ErrNone). False with ErrPortIo
// when refused, or when the line could not be brought back in step first.
bool PortSetSpeed(bool fast);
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
// False when the write fails. Leaves LastError alone.
bool PortWriteByte(std::uint8_t value);
// Takes the next byte that arrives, within one echo deadline. False when none
// came in time or the port failed; either puts the link out of step. Leaves LastError alone.
bool PortNextEcho(std::uint8_t* value);
// Reads the echo of the last byte written, taking in older echoes first.
// False when any of them failed to come (dest untouched). Leaves LastError alone.
bool PortReadByte(std::uint8_t* dest);

// Bus primitives.
// True on presence. False with ErrNone (no presence), ErrNoEcho or ErrPortIo.
bool BusTouchReset();
// True when the loop-back byte came back unchanged, behind any older echoes
// still on their way. Leaves LastError and speed alone.
bool PortEchoTest();
// False when the slot byte could not be written (ErrNone).
bool BusWriteBit(std::uint8_t bit);
// Sends the slot bytes after a purge, without waiting between them, then takes
// their echoes in order; a link out of step is brought back in step first.
// Returns how many slots completed: written, with their echo taken; a slot
// not written or without echo ends the count. Leaves LastError alone.
int BusSlots(const std::uint8_t* slots, int count, std::uint8_t* echoes);
// False when the slot byte could not be written or no echo came (bit and LastError untouched).
bool BusReadBit(std::uint8_t* bit);
// False with ErrPortIo when the speed cannot be set, ErrNone when a slot failed.
bool BusWriteByte(std::uint8_t value);
// As BusWriteByte; on a failed slot the byte holds the bits read so far in its top bits.
bool BusReadByte(std::uint8_t* value);

// ROM search: one step over the caller's record.
bool SearchStep(SearchState* state);

}  // namespace wirelink

#endif
