// The DS2480B master: the bus hangs on a serial 1-Wire line driver (the chip
// of the DS9097U and its USB descendants) that makes the 1-Wire waveforms
// itself. The host sends it commands and data bytes at 9600 baud and judges
// its response bytes; resets, single bits, data-mode blocks and whole search
// passes are each one exchange.
// Nothing here is exported from the shared library.
#ifndef WIRELINK_DS2480B_MASTER_H
#define WIRELINK_DS2480B_MASTER_H

#include <cstdint>

#include "bus_master.h"

namespace wirelink {

// The rate of the byte that stands for a break: 0x00 sent at half the
// chip's rate is still low where the chip expects its stop bit.
constexpr std::uint32_t kChipBreakBaud = 4800;

// Command mode: a byte is a command. Data mode: a byte is eight time slots
// (or four search positions), and 0xE3 leads back to command mode.
constexpr std::uint8_t kChipDataMode = 0xE1;
constexpr std::uint8_t kChipCommandMode = 0xE3;  // twice in data mode: the data byte 0xE3

// Communication commands at the flexible speed, the one that the slew rate,
// write-1 low time and sample offset below apply to.
constexpr std::uint8_t kChipReset = 0xC5;  // 1 10 0 01 0 1; 0xC1 at 9600 is the calibration
constexpr std::uint8_t kChipCalibration = 0xC1;
constexpr std::uint8_t kChipBitZero = 0x85;    // 1 00 0 01 0 1: one write-0 slot
constexpr std::uint8_t kChipBitOne = 0x95;     // 1 00 1 01 0 1: one write-1 (read) slot
constexpr std::uint8_t kChipSearchOn = 0xB5;   // 1 01 1 01 0 1
constexpr std::uint8_t kChipSearchOff = 0xA5;  // 1 01 0 01 0 1

// Configuration for long lines: pull-down slew rate 1.37 V/us, write-1 low
// time 10 us, data sample offset 8 us. A write answers the command less bit 0.
constexpr std::uint8_t kChipSlewRate = 0x17;
constexpr std::uint8_t kChipWrite1Low = 0x45;
constexpr std::uint8_t kChipSampleOffset = 0x5B;
// The strong pull-up's duration: infinite, held until the next byte ends it.
constexpr std::uint8_t kChipPullUpDuration = 0x3F;

// A single-bit command with this bit set has the strong pull-up follow its
// slot; 0xF1 in command mode ends a pull-up of infinite duration, and the
// chip then sends the pulse response, 111011xx.
constexpr std::uint8_t kChipBitPullUp = 0x02;
constexpr std::uint8_t kChipTermination = 0xF1;
constexpr std::uint8_t kChipPulseResponse = 0xEC;

// The function commands that a parasite-powered part carries out on the
// line's power once the command's last slot is done.
constexpr std::uint8_t kConvertTCommand = 0x44;
constexpr std::uint8_t kCopyScratchpadCommand = 0x48;

// What the chip's reset response says about the bus (its two low bits).
enum class ChipResetResult : std::uint8_t { Shorted = 0, Presence = 1, AlarmingPresence = 2, NoPresence = 3 };

// True when the byte has the reset response's form, 11 x rrr pp with a
// revision rrr that no passive echo of kChipReset could show (an echo only
// clears bits, and kChipReset holds 001 there).
bool ChipResetResponseValid(std::uint8_t response);

// The one DS2480B master: it drives the serial link, of which there is one.
BusMaster& Ds2480bMaster();

// The chip revision in its last reset response (bits 4-2), 0 before any.
std::int32_t Ds2480bRevision();

// How the chip answered when its master last started.
enum class ChipStart {
  Answered,  // as a calibrated chip: the master serves
  Silent,    // nothing came within the deadline
  Damaged,   // something came, but not as the chip answers
};
ChipStart Ds2480bLastStart();

// Starts the DS2480B master after the probe at open met silence: the probe
// was the break or the calibration of a chip there, so the master sends its
// calibration and setup at once and breaks only when something answered
// that as no chip does. Returns as BusMaster::Start.
bool Ds2480bStartAfterSilentProbe();

// Starts the DS2480B master after the probe at open drew this reset
// response: the chip is calibrated, at 9600 baud and in command mode, so it
// gets no break, and its configuration goes with the first exchange's write.
// Returns as BusMaster::Start.
bool Ds2480bStartAfterAnsweredProbe(std::uint8_t response);

}  // namespace wirelink

#endif
