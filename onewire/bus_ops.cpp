#include "bus_ops.h"

#include <algorithm>

#include "rom_commands.h"

namespace onewire {
namespace {

const char kNoEchoMessage[] = "no echo from the adapter: is it connected?";

std::string SlotFailureText(std::int32_t error) {
  switch (error) {
    case ErrPortIo: return "the serial port failed (was it unplugged?)";
    case ErrNoEcho: return "the adapter stopped echoing";
    case ErrNone: return "a time slot went unanswered";
    default: return "driver error " + std::to_string(error);
  }
}

std::optional<BusFault> ResetOnce(Bus& bus) {
  if (bus.Reset()) return std::nullopt;
  const std::int32_t error = bus.TakeLastError();
  switch (error) {
    case ErrNone:
      // The adapter echoed, so the line works; nobody pulled it low in the presence window.
      return BusFault{FaultKind::NoDevice, "no device on the bus: nothing answered the reset", false};
    case ErrNoEcho: return BusFault{FaultKind::NoEcho, kNoEchoMessage, false};
    default: return SlotFault(error, "the reset failed");
  }
}

// One search step, taken again from the saved record while it fails or
// finds nothing before the last device.
bool StepWithRetries(Bus& bus, SearchState* state, bool first, std::optional<BusFault>* fault) {
  const SearchState before = *state;
  for (int attempt = 1;; ++attempt) {
    *state = before;
    const bool ran = first ? bus.FindFirst(state) : bus.FindNext(state);
    if (ran && state->Found != 0) return true;
    if (!ran) {
      const std::int32_t error = bus.TakeLastError();
      // A step's reset that lost its echo fails with ErrPortIo as a failed
      // port does; the attempts tell the two apart.
      *fault = error == ErrNoEcho ? BusFault{FaultKind::NoEcho, kNoEchoMessage, false}
                                  : SlotFault(error, "the ROM search failed");
    } else {
      // A step that finds nothing read a code that failed its CRC, or lost
      // every device part-way: noise on the line.
      *fault = BusFault{FaultKind::BusFailure, "", false};
    }
    if (attempt == kSearchStepAttempts) return false;
  }
}

}  // namespace

BusFault SlotFault(std::int32_t driverError, const std::string& doing) {
  BusFault fault;
  fault.kind = driverError == ErrNoEcho ? FaultKind::NoEcho : FaultKind::BusFailure;
  fault.message = doing + ": " + SlotFailureText(driverError);
  fault.portFailed = driverError == ErrPortIo;
  return fault;
}

std::optional<BusFault> ResetWithPresence(Bus& bus) {
  std::optional<BusFault> fault;
  // ErrPortIo is tried again too: the driver gives it also for a reset whose
  // echo was lost while the loop-back test passed. A port that is really
  // gone fails every attempt at once.
  for (int attempt = 0; attempt < kResetAttempts; ++attempt) {
    fault = ResetOnce(bus);
    if (!fault) break;
  }
  return fault;
}

std::vector<std::uint8_t> SelectBytes(const std::optional<RomCode>& rom) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(1 + (rom ? rom->size() : 0));
  bytes.push_back(rom ? kMatchRomCommand : kSkipRomCommand);
  if (rom) {
    for (std::uint8_t byte : *rom) bytes.push_back(byte);
  }
  return bytes;
}

std::optional<BusFault> Select(Bus& bus, const std::optional<RomCode>& rom, const std::string& doing) {
  if (std::optional<BusFault> fault = ResetWithPresence(bus)) return fault;
  const std::vector<std::uint8_t> bytes = SelectBytes(rom);
  std::size_t completed = 0;
  if (!bus.Exchange(bytes.data(), bytes.size(), nullptr, 0, &completed)) {
    return SlotFault(bus.TakeLastError(), doing);
  }
  return std::nullopt;
}

namespace {

// One pass of the search, adding what it finds to outcome.devices. Returns
// the fault that ended it early, if any.
std::optional<BusFault> SearchPass(Bus& bus, Pacer& pacer, SearchOutcome& outcome) {
  SearchState state{};
  std::vector<RomCode> thisPass;
  std::size_t repeats = 0;  // codes found again in a row
  for (bool first = true;; first = false) {
    std::optional<BusFault> fault;
    bool found = false;
    if (first) {
      // The first step's own reset goes in the same exchange. It hides why
      // it found nothing: only then does a reset of its own tell an empty
      // bus from a missing adapter, before the step is taken again.
      found = bus.FindFirst(&state) && state.Found != 0;
      if (!found) {
        (void)bus.TakeLastError();
        if (std::optional<BusFault> why = ResetWithPresence(bus)) return why;
        state = SearchState{};
      }
    }
    if (!found && !StepWithRetries(bus, &state, first, &fault)) {
      if (fault->message.empty()) {
        const std::size_t found = outcome.devices.size();
        fault->message = found == 0 ? "a device answered the reset, but the ROM search read no valid code"
                                    : "the ROM search read a damaged code after " + std::to_string(found) +
                                          (found == 1 ? " device" : " devices") + "; the list may be incomplete";
      }
      return fault;
    }
    RomCode rom;
    std::copy(std::begin(state.RomCode), std::end(state.RomCode), rom.begin());
    if (std::find(thisPass.begin(), thisPass.end(), rom) != thisPass.end()) {
      // A damaged slot can read as a branch where there is none; the step
      // after it then finds the same device again, and the search goes on
      // from there. Only a whole lap of codes seen before means the search
      // has started over and the list is complete.
      if (++repeats > thisPass.size()) return std::nullopt;
    } else {
      repeats = 0;
      thisPass.push_back(rom);
      if (std::find(outcome.devices.begin(), outcome.devices.end(), rom) == outcome.devices.end()) {
        outcome.devices.push_back(rom);
      }
    }
    if (state.LastDeviceFlag != 0) return std::nullopt;
    if (outcome.devices.size() >= kMaxDevices) {
      outcome.warnings.push_back("stopped the search after " + std::to_string(kMaxDevices) + " devices");
      return std::nullopt;
    }
    if (pacer.StopRequested()) {
      outcome.interrupted = true;
      return std::nullopt;
    }
  }
}

}  // namespace

SearchOutcome SearchDevices(Bus& bus, Pacer& pacer) {
  SearchOutcome outcome;
  for (int pass = 1; pass <= kSearchPasses; ++pass) {
    outcome.fault = SearchPass(bus, pacer, outcome);
    if (!outcome.fault || outcome.interrupted) return outcome;
    // Nobody there, no adapter, no port: starting over would find nothing more.
    if (outcome.fault->portFailed || outcome.fault->kind != FaultKind::BusFailure) return outcome;
  }
  return outcome;
}

}  // namespace onewire
