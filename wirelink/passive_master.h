// The passive UART master: the bus hangs on the serial port through an
// adapter that ties TX and RX to the data line, so every bus signal is one
// serial byte judged by its echo. A reset is a byte at 9600 baud, a time
// slot a byte at 115200 baud; the serial link keeps the echoes owed.
// Nothing here is exported from the shared library.
#ifndef WIRELINK_PASSIVE_MASTER_H
#define WIRELINK_PASSIVE_MASTER_H

#include <cstdint>

#include "bus_master.h"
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

// The one passive master: it drives the serial link, of which there is one.
BusMaster& PassiveMaster();

// True when a slot byte could have come back as this echo: a write-0 slot
// holds the line low for its whole frame; in a write-1 or read slot only a
// device can hold it low, from the slot's start on, for a run of low bits.
// Any other echo is noise, or another byte's echo.
bool SlotEchoPossible(std::uint8_t slot, std::uint8_t echo);

}  // namespace wirelink

#endif
