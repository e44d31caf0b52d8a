// The bus operations the programs build their commands from, each retried
// where noise on the line can spoil it: the reset and the ROM search.
#ifndef ONEWIRE_BUS_OPS_H
#define ONEWIRE_BUS_OPS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bus.h"
#include "rom_code.h"

namespace onewire {

// How often an exchange that noise may have spoiled is tried before it
// counts as failed. Every echo counts, and a lost one spoils the exchange it
// falls in: at one echo in 500 lost, a search step (about 200 echoes) fails
// one time in three, hence its larger bound.
inline constexpr int kResetAttempts = 3;
inline constexpr int kSearchStepAttempts = 8;
// A damaged slot can also steer a step past a branch and leave a record that
// no retry of the next step can mend: then the search starts over, keeping
// the codes found so far, at most this many times in all.
inline constexpr int kSearchPasses = 3;

// More codes than this means the search is going round in circles on a noisy line.
inline constexpr std::size_t kMaxDevices = 256;

// What kind of failure ended a bus operation. Each program turns it into its
// own terms (owtool into exit statuses), so the kinds stay few and plain.
enum class FaultKind {
  BusFailure,  // a port error, a lost time slot, or a search that read no valid code
  NoEcho,      // the adapter does not echo: nothing on the port
  NoDevice,    // nobody answered the reset
};

// Why a bus operation failed: its kind and a sentence.
// portFailed: the port itself failed (ErrPortIo), as when an adapter is pulled.
struct BusFault {
  FaultKind kind = FaultKind::BusFailure;
  std::string message;
  bool portFailed = false;
};

// The fault behind a false result of a slot-level call, from the driver's
// last error; `doing` starts the message ("reading the scratchpad failed").
BusFault SlotFault(std::int32_t driverError, const std::string& doing);

// A reset that a device answered. Tried up to kResetAttempts times, since a lost
// or damaged echo can hide a presence (and a lost echo reads as ErrPortIo). Returns the fault of the last attempt:
// NoDevice when the adapter echoed and nobody answered, NoEcho when
// the adapter is silent, BusFailure (portFailed) when the port failed.
std::optional<BusFault> ResetWithPresence(Bus& bus);

// Resets the bus as ResetWithPresence does, then addresses one device (Match
// ROM and its code) or, without a code, every device at once (Skip ROM); the
// device's own command comes next. Returns the reset's fault, or, when a
// write failed, SlotFault of the driver's error with `doing` first.
std::optional<BusFault> Select(Bus& bus, const std::optional<RomCode>& rom, const std::string& doing);

// The bytes that select one device (Match ROM and its code) or every device
// (Skip ROM), for a caller that sends them in one exchange with its own.
std::vector<std::uint8_t> SelectBytes(const std::optional<RomCode>& rom);

struct SearchOutcome {
  std::vector<RomCode> devices;        // in search order, each once
  std::optional<BusFault> fault;       // why the list may be short or empty
  std::vector<std::string> warnings;
  bool interrupted = false;            // a stop was asked for
};

// Every ROM code on the bus. A step that fails or reads a damaged code is
// taken again from the record as it stood before, up to kSearchStepAttempts
// times, so that one noisy slot costs one step, not the list; a step that
// still fails starts the search over (kSearchPasses). Every code found passed
// its CRC, so the codes of all passes are kept.
SearchOutcome SearchDevices(Bus& bus, Pacer& pacer);

}  // namespace onewire

#endif
