// The bus primitives on top of the serial link: reset and presence, write and
// read slots, whole bytes, and the CRC-8 the bus uses.
// Nothing here is exported from the shared library.
#ifndef WIRELINK_BUS_PRIMITIVES_H
#define WIRELINK_BUS_PRIMITIVES_H

#include <cstdint>

#include "serial_link.h"

namespace wirelink {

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

extern const std::uint8_t Crc8Table[256];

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

}  // namespace wirelink

#endif
