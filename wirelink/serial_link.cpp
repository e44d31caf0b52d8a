// The serial link: the driver's state, and the echoes owed for the bytes
// written, kept in step with what the port returns.
#include "serial_link.h"

namespace wirelink {
namespace {

DriverState g_state;
SerialPort* g_serial = nullptr;

}  // namespace

SerialPort& Serial() { return g_serial != nullptr ? *g_serial : PlatformSerialPort(); }

DriverState& Driver() { return g_state; }

void DriverUseSerialPort(SerialPort* port) {
  g_serial = port;
  g_state = DriverState{};
}

bool PortApplySpeed(bool fast) {
  g_state.LastError = ErrPortIo;
  SerialPort& serial = Serial();
  if (!serial.ApplySettings(g_state.PortHandle, fast ? kFastBaud : kSlowBaud)) return false;
  g_state.PortFast = fast;
  serial.SetControlLines(g_state.PortHandle);
  g_state.LastError = ErrNone;
  return true;
}

void PortTakeOwedEchoes() {
  while (g_state.PortEchoesOwed != 0 && !g_state.PortOutOfStep) {
    std::uint8_t echo = 0;
    if (!PortNextEcho(&echo)) return;
  }
}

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

std::uint32_t PortWriteBytes(const std::uint8_t* data, std::uint32_t count) {
  const std::uint32_t taken = Serial().WriteBytes(g_state.PortHandle, data, count);
  g_state.PortEchoesOwed += taken;
  return taken;
}

bool PortWriteByte(std::uint8_t value) { return PortWriteBytes(&value, 1) == 1; }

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

}  // namespace wirelink
