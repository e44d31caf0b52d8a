// The 1-Wire driver: process-wide state, serial link, bus primitives, CRC-8,
// ROM search, and the exported functions on top.
#include "ow_interface.h"

#include <cstddef>

namespace wirelink {
namespace {

DriverState g_state;
SerialPort* g_serial = nullptr;

SerialPort& Serial() { return g_serial != nullptr ? *g_serial : PlatformSerialPort(); }

const char kInfoText[] =
    "wirelink v1.1: OneWire(tm) thru COM-port interface. "
    "Drives a 1-Wire bus through a serial port and a passive TX/RX adapter, one byte per time slot.";

constexpr std::int32_t kVersion = 0x10001;  // 1.1: major in the high 16 bits

}  // namespace

DriverState& Driver() { return g_state; }

void DriverUseSerialPort(SerialPort* port) {
  g_serial = port;
  g_state = DriverState{};
}

// Entry i is the Dallas/Maxim CRC-8 (x^8 + x^5 + x^4 + 1, reflected 0x8C) of byte i.
const std::uint8_t Crc8Table[256] = {
    0x00, 0x5E, 0xBC, 0xE2, 0x61, 0x3F, 0xDD, 0x83, 0xC2, 0x9C, 0x7E, 0x20, 0xA3, 0xFD, 0x1F, 0x41,
    0x9D, 0xC3, 0x21, 0x7F, 0xFC, 0xA2, 0x40, 0x1E, 0x5F, 0x01, 0xE3, 0xBD, 0x3E, 0x60, 0x82, 0xDC,
    0x23, 0x7D, 0x9F, 0xC1, 0x42, 0x1C, 0xFE, 0xA0, 0xE1, 0xBF, 0x5D, 0x03, 0x80, 0xDE, 0x3C, 0x62,
    0xBE, 0xE0, 0x02, 0x5C, 0xDF, 0x81, 0x63, 0x3D, 0x7C, 0x22, 0xC0, 0x9E, 0x1D, 0x43, 0xA1, 0xFF,
    0x46, 0x18, 0xFA, 0xA4, 0x27, 0x79, 0x9B, 0xC5, 0x84, 0xDA, 0x38, 0x66, 0xE5, 0xBB, 0x59, 0x07,
    0xDB, 0x85, 0x67, 0x39, 0xBA, 0xE4, 0x06, 0x58, 0x19, 0x47, 0xA5, 0xFB, 0x78, 0x26, 0xC4, 0x9A,
    0x65, 0x3B, 0xD9, 0x87, 0x04, 0x5A, 0xB8, 0xE6, 0xA7, 0xF9, 0x1B, 0x45, 0xC6, 0x98, 0x7A, 0x24,
    0xF8, 0xA6, 0x44, 0x1A, 0x99, 0xC7, 0x25, 0x7B, 0x3A, 0x64, 0x86, 0xD8, 0x5B, 0x05, 0xE7, 0xB9,
    0x8C, 0xD2, 0x30, 0x6E, 0xED, 0xB3, 0x51, 0x0F, 0x4E, 0x10, 0xF2, 0xAC, 0x2F, 0x71, 0x93, 0xCD,
    0x11, 0x4F, 0xAD, 0xF3, 0x70, 0x2E, 0xCC, 0x92, 0xD3, 0x8D, 0x6F, 0x31, 0xB2, 0xEC, 0x0E, 0x50,
    0xAF, 0xF1, 0x13, 0x4D, 0xCE, 0x90, 0x72, 0x2C, 0x6D, 0x33, 0xD1, 0x8F, 0x0C, 0x52, 0xB0, 0xEE,
    0x32, 0x6C, 0x8E, 0xD0, 0x53, 0x0D, 0xEF, 0xB1, 0xF0, 0xAE, 0x4C, 0x12, 0x91, 0xCF, 0x2D, 0x73,
    0xCA, 0x94, 0x76, 0x28, 0xAB, 0xF5, 0x17, 0x49, 0x08, 0x56, 0xB4, 0xEA, 0x69, 0x37, 0xD5, 0x8B,
    0x57, 0x09, 0xEB, 0xB5, 0x36, 0x68, 0x8A, 0xD4, 0x95, 0xCB, 0x29, 0x77, 0xF4, 0xAA, 0x48, 0x16,
    0xE9, 0xB7, 0x55, 0x0B, 0x88, 0xD6, 0x34, 0x6A, 0x2B, 0x75, 0x97, 0xC9, 0x4A, 0x14, 0xF6, 0xA8,
    0x74, 0x2A, 0xC8, 0x96, 0x15, 0x4B, 0xA9, 0xF7, 0xB6, 0xE8, 0x0A, 0x54, 0xD7, 0x89, 0x6B, 0x35,
};

// ---- Serial link ---------------------------------------------------------

namespace {

// Applies the speed without looking at the echoes: only for a port whose
// bytes are all accounted for (a change of speed) or freshly opened.
bool PortApplySpeed(bool fast) {
  g_state.LastError = ErrPortIo;
  SerialPort& serial = Serial();
  if (!serial.ApplySettings(g_state.PortHandle, fast ? kFastBaud : kSlowBaud)) return false;
  g_state.PortFast = fast;
  serial.SetControlLines(g_state.PortHandle);
  g_state.LastError = ErrNone;
  return true;
}

// Takes in the echoes still owed while the link is in step, each within its
// deadline; the first that does not come puts the link out of step.
void PortTakeOwedEchoes() {
  while (g_state.PortEchoesOwed != 0 && !g_state.PortOutOfStep) {
    std::uint8_t echo = 0;
    if (!PortNextEcho(&echo)) return;
  }
}

}  // namespace

bool PortSetSpeed(bool fast) {
  if (fast == g_state.PortFast) {
    g_state.LastError = ErrNone;
    return true;
  }
  g_state.LastError = ErrPortIo;
  // Bytes already written are judged at the speed they went out at: their
  // echoes are in before the line changes speed.
  if (!PortResync()) return false;
  return PortApplySpeed(fast);
}

void PortPurge() {
  SerialPort& serial = Serial();
  if (!g_state.PortOutOfStep && g_state.PortEchoesOwed != 0) {
    // Echoes of our own bytes may still be on their way: read what has come,
    // counting it off, rather than flush blindly and lose count.
    std::uint32_t waiting = serial.BytesWaiting(g_state.PortHandle);
    while (waiting-- != 0 && g_state.PortEchoesOwed != 0) {
      std::uint8_t discarded = 0;
      if (serial.ReadByte(g_state.PortHandle, &discarded) != SerialRead::Byte) {
        g_state.PortOutOfStep = true;
        break;
      }
      --g_state.PortEchoesOwed;
    }
    if (g_state.PortEchoesOwed != 0) return;
  }
  // Nothing is owed: whatever waits now was sent by someone else, or is an
  // echo we had given up on. It cannot be told from the next echo once that
  // is on its way, so the link no longer trusts its count.
  if (serial.BytesWaiting(g_state.PortHandle) != 0) g_state.PortOutOfStep = true;
  serial.PurgeInput(g_state.PortHandle);
}

bool PortResync() {
  SerialPort& serial = Serial();
  PortTakeOwedEchoes();
  if (!g_state.PortOutOfStep) {
    PortPurge();
    if (!g_state.PortOutOfStep) return true;
  }
  // Out of step: an echo given up on may still come, and a port that sends
  // on its own never stops. Only a line quiet for one whole echo deadline
  // has nothing more on its way. Each look discards whatever has come, so a
  // port that streams costs one wake-up per burst, and the wait is bounded.
  const std::uint32_t start = serial.TickMs();
  for (;;) {
    std::uint8_t discarded = 0;
    const SerialRead read = serial.ReadByte(g_state.PortHandle, &discarded);
    if (read == SerialRead::TimedOut) break;
    if (read == SerialRead::Failed) return false;
    serial.PurgeInput(g_state.PortHandle);
    if (serial.TickMs() - start > kResyncLimitMs) return false;
  }
  serial.PurgeInput(g_state.PortHandle);
  g_state.PortEchoesOwed = 0;
  g_state.PortOutOfStep = false;
  return true;
}

bool PortDrain() { return PortResync(); }

bool PortWriteByte(std::uint8_t value) {
  if (!Serial().WriteByte(g_state.PortHandle, value)) return false;
  ++g_state.PortEchoesOwed;
  return true;
}

bool PortNextEcho(std::uint8_t* value) {
  if (Serial().ReadByte(g_state.PortHandle, value) != SerialRead::Byte) {
    // Lost or only late, the echo can no longer be matched to its byte.
    g_state.PortOutOfStep = true;
    return false;
  }
  if (g_state.PortEchoesOwed != 0) --g_state.PortEchoesOwed;
  return true;
}

bool PortReadByte(std::uint8_t* dest) {
  // Late echoes of earlier bytes come first, each with its own deadline.
  while (g_state.PortEchoesOwed > 1) {
    std::uint8_t older = 0;
    if (!PortNextEcho(&older)) return false;
  }
  std::uint8_t value = 0;
  if (!PortNextEcho(&value)) return false;
  *dest = value;
  return true;
}

// ---- Bus primitives ------------------------------------------------------

bool BusTouchReset() {
  if (!PortSetSpeed(false)) return false;
  g_state.LastError = ErrPortIo;
  // A line that never goes quiet cannot carry a reset whose echo means anything.
  if (!PortDrain()) return false;
  if (!PortWriteByte(kResetByte)) return false;
  std::uint8_t echo = 0;
  if (!PortReadByte(&echo)) {
    // No echo: a silent adapter fails the loop-back test too, while a port
    // that merely lost the reset's echo passes it.
    if (!PortEchoTest()) g_state.LastError = ErrNoEcho;
    return false;
  }
  g_state.LastError = ErrNone;
  return echo >= kPresenceLow && echo <= kPresenceHigh;
}

bool PortEchoTest() {
  PortPurge();
  if (!PortWriteByte(kEchoTestByte)) return false;
  // The reset's echo may yet come ahead of the test byte's; no reset echo
  // can read as the test byte, so the first that does is the test's own.
  bool passed = false;
  for (std::uint32_t owed = g_state.PortEchoesOwed; owed != 0 && !passed; --owed) {
    std::uint8_t echo = 0;
    if (!PortNextEcho(&echo)) break;
    passed = echo == kEchoTestByte;
  }
  PortPurge();
  return passed;
}

bool BusWriteBit(std::uint8_t bit) {
  g_state.LastError = ErrNone;
  PortPurge();
  return PortWriteByte(bit != 0 ? kWriteOneByte : kWriteZeroByte);
}

int BusSlots(const std::uint8_t* slots, int count, std::uint8_t* echoes) {
  PortPurge();
  // A read slot never takes an echo that belongs to an earlier exchange.
  if (g_state.PortOutOfStep && !PortResync()) return 0;
  int written = 0;
  while (written < count && PortWriteByte(slots[written])) ++written;
  // Echoes still owed for earlier bytes arrive first.
  while (g_state.PortEchoesOwed > static_cast<std::uint32_t>(written)) {
    std::uint8_t older = 0;
    if (!PortNextEcho(&older)) return 0;
  }
  for (int i = 0; i < written; ++i) {
    if (!PortNextEcho(&echoes[i])) return i;
  }
  return written;
}

bool BusReadBit(std::uint8_t* bit) {
  std::uint8_t echo = 0;
  if (BusSlots(&kWriteOneByte, 1, &echo) != 1) return false;
  *bit = echo & 1;
  g_state.LastError = ErrNone;
  return true;
}

bool BusWriteByte(std::uint8_t value) {
  if (!PortSetSpeed(true)) return false;
  for (unsigned mask = 0x01; mask <= 0x80; mask <<= 1) {
    if (!BusWriteBit((value & mask) != 0 ? 1 : 0)) return false;
  }
  g_state.LastError = ErrNone;
  return true;
}

bool BusReadByte(std::uint8_t* value) {
  if (!PortSetSpeed(true)) return false;
  // The eight read slots go out together; their echoes come back in order.
  static const std::uint8_t kReadSlots[8] = {kWriteOneByte, kWriteOneByte, kWriteOneByte, kWriteOneByte,
                                              kWriteOneByte, kWriteOneByte, kWriteOneByte, kWriteOneByte};
  std::uint8_t echoes[8] = {};
  const int done = BusSlots(kReadSlots, 8, echoes);
  // The bits read so far, least significant first, in the top of the byte.
  std::uint8_t read = 0;
  for (int slot = 0; slot < done; ++slot) {
    read = static_cast<std::uint8_t>(read >> 1);
    if ((echoes[slot] & 1) != 0) read = static_cast<std::uint8_t>(read | 0x80);
  }
  *value = read;
  if (done < 8) return false;
  g_state.LastError = ErrNone;
  return true;
}

// ---- ROM search ----------------------------------------------------------

namespace {

void SearchForget(SearchState* s) {
  s->LastDiscrepancy = 0;
  s->LastDeviceFlag = 0;
  s->LastFamilyDiscrepancy = 0;
}

}  // namespace

bool SearchStep(SearchState* s) {
  s->IdBitNumber = 1;
  s->LastZero = 0;
  s->RomByteNumber = 0;
  s->RomByteMask = 1;
  s->Reserved = 0;
  s->Crc8 = 0;
  s->Found = 0;

  if (s->LastDeviceFlag == 0) {
    if (!BusTouchReset()) {
      SearchForget(s);
      // The adapter echoed but nobody answered: a search that ran, empty.
      return g_state.LastError == ErrNone;
    }
    if (!BusWriteByte(kSearchRomCommand)) return false;

    // Each position's two read slots go out together with the previous
    // position's direction, so that one exchange with the port serves them.
    bool directionOwed = false;
    do {
      std::uint8_t slots[3];
      std::uint8_t echoes[3] = {};
      int count = 0;
      if (directionOwed) slots[count++] = s->SearchDirection != 0 ? kWriteOneByte : kWriteZeroByte;
      slots[count++] = kWriteOneByte;
      slots[count++] = kWriteOneByte;
      if (BusSlots(slots, count, echoes) != count) return false;
      directionOwed = false;
      s->IdBit = echoes[count - 2] & 1;
      s->CmpIdBit = echoes[count - 1] & 1;
      if (s->IdBit == 1 && s->CmpIdBit == 1) break;  // nobody takes part any more

      if (s->IdBit != s->CmpIdBit) {
        s->SearchDirection = s->IdBit;
      } else {
        if (s->IdBitNumber < s->LastDiscrepancy) {
          // RomByteNumber stays below 8 inside the loop, so the index is in the record.
          s->SearchDirection = (s->RomCode[s->RomByteNumber] & s->RomByteMask) != 0 ? 1 : 0;
        } else {
          s->SearchDirection = s->IdBitNumber == s->LastDiscrepancy ? 1 : 0;
        }
        if (s->SearchDirection == 0) {
          s->LastZero = s->IdBitNumber;
          if (s->IdBitNumber < 9) s->LastFamilyDiscrepancy = s->IdBitNumber;
        }
      }

      if (s->SearchDirection == 1) {
        s->RomCode[s->RomByteNumber] = static_cast<std::uint8_t>(s->RomCode[s->RomByteNumber] | s->RomByteMask);
      } else {
        s->RomCode[s->RomByteNumber] = static_cast<std::uint8_t>(s->RomCode[s->RomByteNumber] & ~s->RomByteMask);
      }
      directionOwed = true;

      ++s->IdBitNumber;
      s->RomByteMask = static_cast<std::uint8_t>(s->RomByteMask << 1);
      if (s->RomByteMask == 0) {
        s->Crc8 = Crc8Table[s->Crc8 ^ s->RomCode[s->RomByteNumber]];
        ++s->RomByteNumber;
        s->RomByteMask = 1;
      }
    } while (s->RomByteNumber < 8);

    // The last position's direction keeps the chosen device selected.
    if (directionOwed && !BusWriteBit(s->SearchDirection)) return false;

    if (s->IdBitNumber >= 65 && s->Crc8 == 0) {
      s->LastDiscrepancy = s->LastZero;
      if (s->LastDiscrepancy == 0) s->LastDeviceFlag = 1;
      s->Found = 1;
    }
  }

  if (s->Found == 0 || s->RomCode[0] == 0x00) {
    SearchForget(s);
    s->Found = 0;
  }
  return true;
}

}  // namespace wirelink

// ---- Exports -------------------------------------------------------------

using wirelink::Driver;
using wirelink::DriverState;

namespace {

OWBool RefuseNull() {
  Driver().LastError = ErrPortState;
  return 0;
}

}  // namespace

extern "C" {

OWBool WLCALL OWOpen(const char* name) {
  DriverState& d = Driver();
  d.LastError = ErrPortState;
  if (d.PortHandle != 0 || name == nullptr || name[0] == '\0') return 0;
  d.LastError = ErrPortIo;
  wirelink::SerialPort& serial = wirelink::Serial();
  const wirelink::SerialHandle port = serial.Open(name);
  if (port == 0) return 0;
  d.PortHandle = port;
  d.PortEchoesOwed = 0;
  d.PortOutOfStep = false;
  d.PortFast = true;  // so that the switch to 9600 baud applies the whole record
  if (!serial.LoadSettings(port) ||
      !serial.SetTimeouts(port, wirelink::kEchoDeadlineMs, wirelink::kWriteDeadlineMs) ||
      !wirelink::PortApplySpeed(false)) {
    serial.RestoreSettings(port);
    serial.Close(port);
    d.PortHandle = 0;
    d.LastError = ErrPortIo;
    return 0;
  }
  // A predecessor killed in mid-exchange may have left echoes on their way:
  // the first exchange waits for a quiet line before it trusts an echo.
  d.PortOutOfStep = true;
  d.LastError = ErrNone;
  return 1;
}

OWBool WLCALL OWClose(void) {
  DriverState& d = Driver();
  d.LastError = ErrPortState;
  if (d.PortHandle == 0) return 0;
  // Echoes still on their way from a late adapter would otherwise greet the
  // next opener of the port, perhaps not one of ours, as the echo of its
  // first byte. A line already out of step is not waited for.
  wirelink::PortTakeOwedEchoes();
  wirelink::SerialPort& serial = wirelink::Serial();
  serial.RestoreSettings(d.PortHandle);
  serial.Close(d.PortHandle);
  d.PortHandle = 0;
  d.LastError = ErrNone;
  return 1;
}

OWHandle WLCALL OWPort(void) {
  DriverState& d = Driver();
  d.LastError = ErrNone;
  return d.PortHandle;
}

int32_t WLCALL OWGetLastError(void) {
  DriverState& d = Driver();
  const int32_t code = d.LastError;
  d.LastError = ErrNone;
  return code;
}

// A null pointer is a caller's mistake that must not bring the caller down:
// whatever can be filled in is, and the mistake is recorded.
void WLCALL GetInfo(int32_t* version, const char** info) {
  if (version != nullptr) *version = wirelink::kVersion;
  if (info != nullptr) *info = wirelink::kInfoText;
  if (version == nullptr || info == nullptr) Driver().LastError = ErrPortState;
}

OWBool WLCALL OWReset(void) { return wirelink::BusTouchReset() ? 1 : 0; }

// No pause follows: the echoes owed are taken in before the next read slot
// or change of speed, which is all a pause was for.
OWBool WLCALL OWSend(uint32_t value) { return wirelink::BusWriteByte(static_cast<uint8_t>(value & 0xFF)) ? 1 : 0; }

// False with ErrPortState for a null pointer, before any port call.
OWBool WLCALL OWResive(uint8_t* value) {
  if (value == nullptr) return RefuseNull();
  return wirelink::BusReadByte(value) ? 1 : 0;
}

void WLCALL OWCRC(uint8_t* crc, uint32_t data) {
  if (crc == nullptr) {
    (void)RefuseNull();
    return;
  }
  *crc = wirelink::Crc8Table[*crc ^ static_cast<uint8_t>(data & 0xFF)];
}

// False with ErrPortState for a null record, before any port call.
OWBool WLCALL OWFindFirst(SearchState* state) {
  if (state == nullptr) return RefuseNull();
  state->LastDiscrepancy = 0;
  state->LastFamilyDiscrepancy = 0;
  state->LastDeviceFlag = 0;
  return wirelink::SearchStep(state) ? 1 : 0;
}

OWBool WLCALL OWFindNext(SearchState* state) {
  if (state == nullptr) return RefuseNull();
  return wirelink::SearchStep(state) ? 1 : 0;
}

}  // extern "C"
