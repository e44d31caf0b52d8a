// The exported functions: argument checks and the last-error code, over the
// driver's layers.
#include "bus_primitives.h"
#include "rom_search.h"
#include "serial_link.h"

namespace wirelink {
namespace {

const char kInfoText[] =
    "wirelink v1.1: OneWire(tm) thru COM-port interface. "
    "Drives a 1-Wire bus through a serial port and a passive TX/RX adapter, one byte per time slot.";

constexpr std::int32_t kVersion = 0x10001;  // 1.1: major in the high 16 bits

}  // namespace
}  // namespace wirelink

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
