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
constexpr std::uint32_t kEchoDeadlineMs = 50; // an echo not here by then is lost
constexpr std::uint8_t kResetByte = 0xF0;
constexpr std::uint8_t kPresenceLow = 0x10;   // a presence pulse leaves the reset echo
constexpr std::uint8_t kPresenceHigh = 0xE0;  // within 0x10..0xE0
constexpr std::uint8_t kEchoTestByte = 0x81;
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
  // Set when the port opens, cleared once an owed echo failed to come: a
  // silent line is not waited for again until an echo arrives.
  bool PortEchoLive = false;
};

DriverState& Driver();

// Puts a serial backend in place of the platform's (nullptr restores it) and
// returns the driver state to its state at load. For tests.
void DriverUseSerialPort(SerialPort* port);

extern const std::uint8_t Crc8Table[256];

// Serial link.
// True when the speed asked for is in force (ErrNone); false with ErrPortIo when refused.
bool PortSetSpeed(bool fast);
// Discards received input, never bytes not yet sent. Leaves LastError alone.
void PortPurge();
// Takes in the echoes still owed for bytes written, each within the deadline;
// a line that has gone silent is not waited for. Leaves LastError alone.
void PortSettleEchoes();
// Purges, then reads and discards whatever is still waiting; never waits. Leaves LastError alone.
void PortDrain();
// False when the write fails. Leaves LastError alone.
bool PortWriteByte(std::uint8_t value);
// Takes the next echo, in the order the bytes were written, within the deadline.
// False when none came in time or the read failed. Leaves LastError alone.
bool PortNextEcho(std::uint8_t* value);
// Reads the echo of the last byte written, taking in older echoes first.
// False when any of them failed to come or the read failed (dest untouched). Leaves LastError alone.
bool PortReadByte(std::uint8_t* dest);

// Bus primitives.
// True on presence. False with ErrNone (no presence), ErrNoEcho or ErrPortIo.
bool BusTouchReset();
// True when the loop-back byte came back unchanged. Leaves LastError and speed alone.
bool PortEchoTest();
// False when the slot byte could not be written (ErrNone).
bool BusWriteBit(std::uint8_t bit);
// Sends the slot bytes after a purge, without waiting between them, then takes
// their echoes in order. Returns how many slots completed: written, with their
// echo taken; a slot not written or without echo ends the count. Leaves LastError alone.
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
