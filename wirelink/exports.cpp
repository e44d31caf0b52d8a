// The exported functions: argument checks and the last-error code, over the
// driver's layers, and the choice of the bus master at open.
#include <cstdlib>
#include <cstring>

#include "adapter_probe.h"
#include "bus_master.h"
#include "crc8.h"
#include "ds2480b_master.h"
#include "passive_master.h"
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

// A null pointer or a length out of range is the caller's mistake: it is
// recorded, and no port call is made.
OWBool RefuseArgument() {
  Driver().LastError = ErrPortState;
  return 0;
}

// The adapter kinds OWAdapter reports.
constexpr std::int32_t kAdapterNone = 0;
constexpr std::int32_t kAdapterPassive = 1;
constexpr std::int32_t kAdapterDs2480b = 2;

// The adapter WIRELINK_ADAPTER names for a port being opened, in any case:
// unset, empty or "auto" to be found by the probe, "passive" or "ds2480b"
// without it.
enum class AdapterAsked { Auto, Passive, Ds2480b, Unknown };

// True when text is word, letters compared without their case (ASCII only:
// the values are plain words, and the locale has no say).
bool SameWord(const char* text, const char* word) {
  for (; *text != '\0' && *word != '\0'; ++text, ++word) {
    const char c = (*text >= 'A' && *text <= 'Z') ? static_cast<char>(*text - 'A' + 'a') : *text;
    if (c != *word) return false;
  }
  return *text == '\0' && *word == '\0';
}

AdapterAsked AdapterForNewPort() {
  const char* asked = std::getenv("WIRELINK_ADAPTER");
  if (asked == nullptr || asked[0] == '\0' || SameWord(asked, "auto")) return AdapterAsked::Auto;
  if (SameWord(asked, "passive")) return AdapterAsked::Passive;
  if (SameWord(asked, "ds2480b")) return AdapterAsked::Ds2480b;
  return AdapterAsked::Unknown;
}

// Starts the master for the adapter asked for on the port just opened.
// Nullptr with ErrPortIo when the port refused a setting or a write.
wirelink::BusMaster* StartMaster(AdapterAsked asked) {
  wirelink::BusMaster* master = nullptr;
  switch (asked) {
    case AdapterAsked::Auto: return wirelink::StartDetectedMaster();
    case AdapterAsked::Passive: master = &wirelink::PassiveMaster(); break;
    case AdapterAsked::Ds2480b: master = &wirelink::Ds2480bMaster(); break;
    case AdapterAsked::Unknown: return nullptr;
  }
  return master->Start() ? master : nullptr;
}

// The master of the port open, or last opened; before the first open, the
// passive one, whose answers on a closed port the callers know.
wirelink::BusMaster& Master() {
  DriverState& d = Driver();
  return d.Master != nullptr ? *d.Master : wirelink::PassiveMaster();
}

}  // namespace

extern "C" {

OWBool WLCALL OWOpen(const char* name) {
  DriverState& d = Driver();
  d.LastError = ErrPortState;
  if (d.PortHandle != 0 || name == nullptr || name[0] == '\0') return 0;
  const AdapterAsked asked = AdapterForNewPort();
  if (asked == AdapterAsked::Unknown) {
    d.LastError = ErrAdapterSetting;
    return 0;
  }
  d.LastError = ErrPortIo;
  wirelink::SerialPort& serial = wirelink::Serial();
  const wirelink::SerialHandle port = serial.Open(name);
  if (port == 0) return 0;
  d.PortHandle = port;
  // Loaded once, whichever masters the probe starts, so that what is put
  // back at close is the user's.
  wirelink::BusMaster* master = serial.LoadSettings(port) ? StartMaster(asked) : nullptr;
  if (master == nullptr) {
    // Calls on no port now fail as that master's do.
    d.Master = asked == AdapterAsked::Ds2480b ? &wirelink::Ds2480bMaster() : &wirelink::PassiveMaster();
    serial.RestoreSettings(port);
    serial.Close(port);
    d.PortHandle = 0;
    d.LastError = ErrPortIo;
    return 0;
  }
  d.Master = master;
  d.LastError = ErrNone;
  return 1;
}

OWBool WLCALL OWClose(void) {
  DriverState& d = Driver();
  d.LastError = ErrPortState;
  if (d.PortHandle == 0) return 0;
  Master().Finish();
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

int32_t WLCALL OWAdapter(void) {
  DriverState& d = Driver();
  d.LastError = ErrNone;
  if (d.PortHandle == 0) return kAdapterNone;
  return d.Master == &wirelink::Ds2480bMaster() ? kAdapterDs2480b : kAdapterPassive;
}

int32_t WLCALL OWAdapterRevision(void) {
  DriverState& d = Driver();
  d.LastError = ErrNone;
  if (d.PortHandle == 0 || d.Master != &wirelink::Ds2480bMaster()) return 0;
  return wirelink::Ds2480bRevision();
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

OWBool WLCALL OWReset(void) { return Master().TouchReset() ? 1 : 0; }

// No pause follows: the echoes owed are taken in before the next read slot
// or change of speed, which is all a pause was for.
OWBool WLCALL OWSend(uint32_t value) {
  return wirelink::BusWriteByte(Master(), static_cast<uint8_t>(value & 0xFF)) ? 1 : 0;
}

// False with ErrPortState for a null pointer, before any port call.
OWBool WLCALL OWResive(uint8_t* value) {
  if (value == nullptr) return RefuseArgument();
  return wirelink::BusReadByte(Master(), value) ? 1 : 0;
}

// False with ErrPortState for a null buffer or a length outside
// 1..OWBlockMaxLength, and with ErrPortIo when no port is open, before any
// port call; otherwise as the master's TouchBlock.
OWBool WLCALL OWBlock(uint8_t* data, uint32_t length) {
  if (data == nullptr || length == 0 || length > OWBlockMaxLength) return RefuseArgument();
  DriverState& d = Driver();
  if (d.PortHandle == 0) {
    d.LastError = ErrPortIo;
    return 0;
  }
  return Master().TouchBlock(data, length) ? 1 : 0;
}

void WLCALL OWCRC(uint8_t* crc, uint32_t data) {
  if (crc == nullptr) {
    (void)RefuseArgument();
    return;
  }
  *crc = wirelink::Crc8Table[*crc ^ static_cast<uint8_t>(data & 0xFF)];
}

// False with ErrPortState for a null record, before any port call.
OWBool WLCALL OWFindFirst(SearchState* state) {
  if (state == nullptr) return RefuseArgument();
  state->LastDiscrepancy = 0;
  state->LastFamilyDiscrepancy = 0;
  state->LastDeviceFlag = 0;
  return wirelink::SearchStep(Master(), state) ? 1 : 0;
}

OWBool WLCALL OWFindNext(SearchState* state) {
  if (state == nullptr) return RefuseArgument();
  return wirelink::SearchStep(Master(), state) ? 1 : 0;
}

}  // extern "C"
