#include "bus_ops.h"

#include <algorithm>

namespace owtool {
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
      return BusFault{ExitNoDevice, "no device on the bus: nothing answered the reset", false};
    case ErrNoEcho: return BusFault{ExitNoEcho, kNoEchoMessage, false};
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
      *fault = error == ErrNoEcho ? BusFault{ExitNoEcho, kNoEchoMessage, false}
                                  : SlotFault(error, "the ROM search failed");
      if ((*fault)->portFailed) return false;
    } else {
      // A step that finds nothing read a code that failed its CRC, or lost
      // every device part-way: noise on the line.
      *fault = BusFault{ExitBusFailure, "", false};
    }
    if (attempt == kAttempts) return false;
  }
}

}  // namespace

BusFault SlotFault(std::int32_t driverError, const std::string& doing) {
  BusFault fault;
  fault.status = driverError == ErrNoEcho ? ExitNoEcho : ExitBusFailure;
  fault.message = doing + ": " + SlotFailureText(driverError);
  fault.portFailed = driverError == ErrPortIo;
  return fault;
}

std::optional<BusFault> ResetWithPresence(Bus& bus) {
  std::optional<BusFault> fault;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    fault = ResetOnce(bus);
    if (!fault || fault->portFailed) break;
  }
  return fault;
}

SearchOutcome SearchDevices(Bus& bus, Pacer& pacer) {
  SearchOutcome outcome;
  // The search's own reset hides why it found nothing; this one tells an
  // empty bus from a missing adapter.
  outcome.fault = ResetWithPresence(bus);
  if (outcome.fault) return outcome;

  SearchState state{};
  for (bool first = true;; first = false) {
    std::optional<BusFault> fault;
    if (!StepWithRetries(bus, &state, first, &fault)) {
      if (fault->message.empty()) {
        const std::size_t found = outcome.devices.size();
        fault->message = found == 0 ? "a device answered the reset, but the ROM search read no valid code"
                                    : "the ROM search read a damaged code after " + std::to_string(found) +
                                          (found == 1 ? " device" : " devices") + "; the list may be incomplete";
      }
      outcome.fault = fault;
      return outcome;
    }
    RomCode rom;
    std::copy(std::begin(state.RomCode), std::end(state.RomCode), rom.begin());
    // A code seen before means the search started over: the list is complete.
    if (std::find(outcome.devices.begin(), outcome.devices.end(), rom) != outcome.devices.end()) return outcome;
    outcome.devices.push_back(rom);
    if (state.LastDeviceFlag != 0) return outcome;
    if (outcome.devices.size() >= kMaxDevices) {
      outcome.warnings.push_back("stopped the search after " + std::to_string(kMaxDevices) + " devices");
      return outcome;
    }
    if (pacer.StopRequested()) {
      outcome.interrupted = true;
      return outcome;
    }
  }
}

}  // namespace owtool
