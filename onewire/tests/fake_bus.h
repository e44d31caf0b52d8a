// A bus faked at the level of the driver's calls, and a virtual clock, for
// the tests of every program that works through the onewire seam: devices
// answer the reset, the search hands out their codes, Match ROM selects one
// and Skip ROM all, and several selected devices answer wired-AND. A line
// can be held low, answer some resets only, or take its time per reset on
// the clock in microseconds.
#ifndef ONEWIRE_TESTS_FAKE_BUS_H
#define ONEWIRE_TESTS_FAKE_BUS_H

// A broken expectation of the fake is a test failure; a user without
// GoogleTest (a fuzz target) says what it is instead.
#ifndef ONEWIRE_FAKE_BUS_FAILURE
#include <gtest/gtest.h>
#define ONEWIRE_FAKE_BUS_FAILURE(message) ADD_FAILURE() << (message)
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "bus.h"
#include "bus_ops.h"
#include "ds18x20.h"
#include "rom_code.h"
#include "rom_commands.h"
#include "sealed_bytes.h"

namespace onewire {
namespace testing {

using ds18x20::kScratchpadSize;
using ds18x20::Scratchpad;
using ds18x20::testing::DS18B20PowerOnPad;

struct FakeDevice {
  RomCode rom;
  Scratchpad pad;               // what Read Scratchpad shifts out; meaningless for non-sensors
  int powerLosses = 0;          // the next conversions that end as if power failed
  int damagedReads = 0;         // the next scratchpad reads that come back with a bit flipped
  int lostSlotReads = 0;        // the next scratchpad reads that lose a slot
  bool poweredUp = false;       // shows the power-on value until a conversion completes
  bool parasite = false;        // powered by the idle line: see FakeBus::timeline
  bool fixedResolution = false;  // ignores a configuration written to it (some clones)
  // What happened to it.
  int conversionsLost = 0;  // parasite-powered conversions cut short by a call on the line
  int eepromWrites = 0;     // Copy Scratchpad completed
  int eepromLost = 0;       // Copy Scratchpad cut short by a call on the line
  std::array<std::uint8_t, 3> eeprom{0x4B, 0x46, 0x7F};  // TH, TL, configuration
};

// Virtual time that moves only when the program sleeps, or when a bus with
// round trips set (FakeBus::clock) takes its time; the stop "signal"
// arrives at a set moment.
class FakePacer final : public Pacer {
 public:
  std::uint64_t now = 0;  // in ms
  std::uint64_t stopAt = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t slept = 0;
  std::vector<std::uint64_t> sleeps;
  // Called after each sleep with the new time: the world changes between rounds.
  std::function<void(std::uint64_t)> afterSleep = [](std::uint64_t) {};

  std::uint64_t NowMs() override { return now; }
  std::uint64_t NowUs() override { return now * 1000u + pastMsUs_; }
  std::time_t WallTime() override { return 1700000000 + static_cast<std::time_t>(now / 1000); }
  bool SleepMs(std::uint32_t ms) override {
    if (now + ms >= stopAt) {
      slept += stopAt > now ? stopAt - now : 0;
      now = std::max(now, stopAt);
      return false;
    }
    now += ms;
    slept += ms;
    sleeps.push_back(ms);
    afterSleep(now);
    return true;
  }
  bool StopRequested() override { return now >= stopAt; }

  // Time that an exchange on the line takes.
  void AdvanceUs(std::uint64_t us) {
    const std::uint64_t total = pastMsUs_ + us;
    now += total / 1000u;
    pastMsUs_ = total % 1000u;
  }

 private:
  std::uint64_t pastMsUs_ = 0;  // the microseconds past `now`
};

// Devices answer the reset, the search hands out their codes in order, Match
// ROM selects one and Skip ROM all; several selected devices answer
// wired-AND. After Convert T read slots read 0 for a while. Resets are
// numbered from 0; with a clock, each takes its round trip on it.
class FakeBus final : public Bus {
 public:
  FakeBus() = default;
  explicit FakeBus(FakePacer& clockToMove) : clock(&clockToMove) {}

  std::vector<FakeDevice> devices;
  bool openFails = false;
  std::int32_t openDriverError = ErrPortIo;
  int openErrno = 0;
  std::optional<std::int32_t> resetError;  // resets fail and leave this code
  int resetFaults = 1000;                  // how many resets fail so
  std::map<int, std::int32_t> resetErrors;  // these resets fail with this code
  std::set<int> unanswered;                 // these resets see no presence although devices are there
  FakePacer* clock = nullptr;               // when set, every reset moves it by its round trip
  std::uint64_t roundTripUs = 1000;
  std::map<int, std::uint64_t> roundTrips;  // resets that take another time
  bool shorted = false;                     // the line is held low: no presence, every read slot reads 0
  std::optional<std::uint8_t> idleByte;     // read slots straight after a reset; none: 0xFF (0x00 shorted)
  bool idleReadFails = false;               // a read slot straight after a reset goes unanswered
  int busyBytes = 2;                       // bytes read as 0 after Convert T; -1: the conversion never ends
  std::optional<std::size_t> searchFailsAtStep;   // this step fails; 0 is FindFirst
  std::optional<std::size_t> searchDamagedAtStep;  // this step reads a code that fails its CRC
  int searchFaults = 1000;         // how often that step goes wrong before it works
  std::optional<std::size_t> searchRepeatsAtStep;  // this step finds the code before it again, once
  bool searchStartsOver = false;  // the last device is never flagged: the first comes again
  int lostPolls = 0;              // conversion polls that lose an echo
  bool portGone = false;          // every call fails as with a pulled adapter, until a reopen
  int reopenFailures = 0;         // opens that fail after the port was lost
  // The first this many opens find an adapter that does not echo (a DS2480B
  // the probe took for a passive adapter): every reset fails with ErrNoEcho
  // until the port is opened again.
  int echolessOpens = 0;
  int powerQueryFailures = 0;  // Read Power Supply's read slot goes unanswered this many times
  int sendsBeforeFailure = -1;    // after this many sends, every send fails with sendError; -1: never
  std::int32_t sendError = ErrPortIo;
  // When set, a parasite-powered device's conversion (and Copy Scratchpad)
  // takes the data sheet's time on this clock, and any call on the line
  // before it is over cuts it short: the device keeps what it had. A passive
  // adapter's pull-up resistor feeds one such conversion: several started
  // together all starve. A DS2480B's strong pull-up feeds them all.
  const FakePacer* timeline = nullptr;
  Adapter adapter = Adapter::Passive;  // what AdapterKind says while open
  int adapterRevision = 0;             // and AdapterRevision

  bool opened = false;
  bool closed = false;
  const char* lastCall = "";          // the kind of the latest bus call
  const char* lastCallBeforeClose = "";
  int resets = 0;
  int convertCommands = 0;
  int conversionPolls = 0;
  int searches = 0;              // FindFirst calls: searches begun
  int searchSteps = 0;           // FindFirst and FindNext calls
  int opens = 0;
  int parasitesConvertedTogether = 0;  // the most parasite-powered parts one Convert T started
  std::vector<RomCode> matched;  // codes sent after Match ROM, in order
  std::vector<RomCode> convertedAlone;  // codes addressed by Match ROM for Convert T

  bool Open(const char*, int* systemError) override {
    ++opens;
    if (portGone && reopenFailures > 0) {
      --reopenFailures;
      lastError_ = ErrPortIo;
      *systemError = ENOENT;
      return false;
    }
    portGone = false;
    if (openFails) {
      lastError_ = openDriverError;
      *systemError = openErrno;
      return false;
    }
    opened = true;
    open_ = true;
    echoless_ = opens <= echolessOpens;
    *systemError = 0;
    return true;
  }

  void Close() override {
    closed = true;
    open_ = false;
    lastCallBeforeClose = lastCall;
  }

  bool Reset() override {
    LineActivity();
    lastCall = "reset";
    const int number = resets++;
    if (clock != nullptr) {
      const auto trip = roundTrips.find(number);
      clock->AdvanceUs(trip != roundTrips.end() ? trip->second : roundTripUs);
    }
    selected_.clear();
    commandSent_ = false;
    phase_ = Phase::RomCommand;
    if (portGone) {
      lastError_ = ErrPortIo;
      phase_ = Phase::Idle;
      return false;
    }
    if (echoless_) {
      lastError_ = ErrNoEcho;
      phase_ = Phase::Idle;
      return false;
    }
    if (resetError && resetFaults > 0) {
      --resetFaults;
      lastError_ = *resetError;
      phase_ = Phase::Idle;
      return false;
    }
    if (const auto error = resetErrors.find(number); error != resetErrors.end()) {
      lastError_ = error->second;
      phase_ = Phase::Idle;
      return false;
    }
    lastError_ = ErrNone;
    return !devices.empty() && !shorted && unanswered.count(number) == 0;
  }

  bool Send(std::uint8_t value) override {
    LineActivity();
    lastCall = "send";
    commandSent_ = true;
    if (portGone) {
      lastError_ = ErrPortIo;
      return false;
    }
    if (sendsBeforeFailure == 0) {
      lastError_ = sendError;
      return false;
    }
    if (sendsBeforeFailure > 0) --sendsBeforeFailure;
    switch (phase_) {
      case Phase::RomCommand:
        if (value == kSkipRomCommand) {
          code_.clear();
          for (std::size_t i = 0; i < devices.size(); ++i) selected_.push_back(i);
          phase_ = Phase::FunctionCommand;
        } else if (value == kMatchRomCommand) {
          code_.clear();
          phase_ = Phase::MatchRom;
        } else {
          phase_ = Phase::Idle;
        }
        break;
      case Phase::MatchRom:
        code_.push_back(value);
        if (code_.size() == 8) {
          RomCode rom;
          std::copy(code_.begin(), code_.end(), rom.begin());
          matched.push_back(rom);
          for (std::size_t i = 0; i < devices.size(); ++i) {
            if (devices[i].rom == rom) selected_.push_back(i);
          }
          phase_ = Phase::FunctionCommand;
        }
        break;
      case Phase::FunctionCommand:
        if (value == ds18x20::kConvertT) {
          ++convertCommands;
          if (selected_.size() == 1 && code_.size() == 8) convertedAlone.push_back(devices[selected_[0]].rom);
          const int together = static_cast<int>(
              std::count_if(selected_.begin(), selected_.end(), [this](std::size_t i) { return devices[i].parasite; }));
          parasitesConvertedTogether = std::max(parasitesConvertedTogether, together);
          for (std::size_t i : selected_) Convert(devices[i], together > 1 && adapter != Adapter::Ds2480b);
          busyLeft_ = busyBytes;
          phase_ = Phase::Converting;
        } else if (value == ds18x20::kReadScratchpad) {
          position_ = 0;
          phase_ = Phase::Transmitting;
        } else if (value == ds18x20::kReadPowerSupply) {
          phase_ = Phase::PowerSupply;
        } else if (value == ds18x20::kWriteScratchpad) {
          written_.clear();
          phase_ = Phase::WriteScratchpad;
        } else if (value == ds18x20::kCopyScratchpad) {
          for (std::size_t i : selected_) CopyToEeprom(i);
          phase_ = Phase::Idle;
        } else {
          phase_ = Phase::Idle;
        }
        break;
      case Phase::WriteScratchpad:
        written_.push_back(value);
        for (std::size_t i : selected_) WriteScratchpadByte(devices[i], written_.size() - 1, value);
        break;
      default:
        phase_ = Phase::Idle;
    }
    return true;
  }

  bool Receive(std::uint8_t* value) override {
    LineActivity();
    lastCall = "receive";
    *value = 0xFF;
    if (portGone) {
      lastError_ = ErrPortIo;
      return false;
    }
    if (phase_ == Phase::Converting) {
      if (lostPolls > 0) {
        --lostPolls;
        ++conversionPolls;
        lastError_ = ErrNoEcho;
        return false;
      }
      // Time moves only when owtool sleeps: polling without pauses would never end.
      if (++conversionPolls > 100000) {
        ONEWIRE_FAKE_BUS_FAILURE("the conversion is polled without pauses");
        lastError_ = ErrPortIo;
        return false;
      }
      // A parasite-powered part cannot hold a slot low while it converts.
      const bool anyPowered = std::any_of(selected_.begin(), selected_.end(),
                                          [this](std::size_t i) { return !devices[i].parasite; });
      if (busyLeft_ != 0 && anyPowered) {
        if (busyLeft_ > 0) --busyLeft_;
        *value = 0x00;
      }
    } else if (phase_ == Phase::PowerSupply) {
      if (powerQueryFailures > 0) {
        --powerQueryFailures;
        lastError_ = ErrNone;
        phase_ = Phase::Idle;
        return false;
      }
      for (std::size_t i : selected_) {
        if (devices[i].parasite) *value = 0x00;
      }
    } else if (phase_ == Phase::Transmitting) {
      for (std::size_t i : selected_) {
        FakeDevice& device = devices[i];
        if (position_ == 0 && device.lostSlotReads > 0) {
          --device.lostSlotReads;
          lastError_ = ErrNone;
          phase_ = Phase::Idle;
          return false;
        }
        if (position_ == 0) damaging_ = device.damagedReads > 0 && device.damagedReads-- > 0;
        const Scratchpad pad = device.poweredUp ? DS18B20PowerOnPad() : device.pad;
        if (position_ < kScratchpadSize) *value &= pad[position_];
        if (position_ == 0 && damaging_) *value ^= 0x02;
      }
      ++position_;
    } else {
      // No device talks here, so the slots read the idle line; only a line
      // with no command on it says whether something holds it low.
      if (commandSent_) ONEWIRE_FAKE_BUS_FAILURE("a read slot after a command that sends nothing back");
      if (idleReadFails) {
        *value = 0x80;
        lastError_ = ErrNone;
        return false;
      }
      if (idleByte) *value = *idleByte;
    }
    if (shorted) *value = 0x00;
    return true;
  }

  bool FindFirst(SearchState* state) override {
    ++searches;
    state->LastDiscrepancy = 0;
    state->LastDeviceFlag = 0;
    return SearchStep(state);
  }

  bool FindNext(SearchState* state) override { return SearchStep(state); }

  Adapter AdapterKind() override { return open_ ? adapter : Adapter::None; }
  int AdapterRevision() override { return open_ ? adapterRevision : 0; }

  std::int32_t TakeLastError() override {
    const std::int32_t error = lastError_;
    lastError_ = ErrNone;
    return error;
  }

 private:
  // The position in the list rides in the record, as the driver's
  // discrepancy does: a step taken again from a saved record repeats itself.
  bool SearchStep(SearchState* state) {
    lastCall = "search";
    ++searchSteps;
    state->Found = 0;
    if (portGone) {
      lastError_ = ErrPortIo;
      return false;
    }
    // The step's own reset, as the driver makes it: a reset that fails for
    // good fails the step with its error, or finds nobody (the step ran, and
    // found nothing). It is no Reset() call of the program's, and leaves the
    // counts of those alone.
    if (echoless_ || (resetError && resetFaults > 0)) {
      lastError_ = echoless_ ? ErrNoEcho : *resetError;
      state->LastDiscrepancy = 0;
      state->LastDeviceFlag = 0;
      return lastError_ == ErrNone;
    }
    const std::size_t step = state->LastDiscrepancy;
    if (searchFaults > 0 && (searchFailsAtStep == step || searchDamagedAtStep == step)) {
      --searchFaults;
      // The driver's fresh position after a step that failed or found nothing.
      state->LastDiscrepancy = 0;
      state->LastDeviceFlag = 0;
      lastError_ = ErrNone;
      return searchDamagedAtStep == step;
    }
    if (step >= devices.size()) {
      state->LastDiscrepancy = 0;
      return true;
    }
    if (searchRepeatsAtStep == step && step > 0) {
      // What a damaged slot that read as a branch leads to: the same device again.
      searchRepeatsAtStep.reset();
      std::copy(devices[step - 1].rom.begin(), devices[step - 1].rom.end(), state->RomCode);
      state->Found = 1;
      return true;
    }
    std::copy(devices[step].rom.begin(), devices[step].rom.end(), state->RomCode);
    state->Found = 1;
    state->LastDiscrepancy = static_cast<std::uint8_t>(step + 1);
    if (step + 1 == devices.size()) {
      if (searchStartsOver) {
        state->LastDiscrepancy = 0;
      } else {
        state->LastDeviceFlag = 1;
      }
    }
    return true;
  }

  // starved: more parasite-powered parts convert at once than the pull-up feeds.
  void Convert(FakeDevice& device, bool starved) {
    const std::size_t index = static_cast<std::size_t>(&device - devices.data());
    if (device.parasite && timeline != nullptr) {
      // Ends at its time, unless the line goes low before (LineActivity).
      const int bits = 9 + ((device.pad[4] >> 5) & 3);
      work_[index] = {timeline->now + ds18x20::ConversionTimeMs(ds18x20::Layout::Sixteenth, bits), false, starved};
      return;
    }
    FinishConversion(device);
  }

  void FinishConversion(FakeDevice& device) {
    if (device.powerLosses > 0) {
      --device.powerLosses;
      device.poweredUp = true;
    } else {
      device.poweredUp = false;
    }
  }

  void CopyToEeprom(std::size_t index) {
    FakeDevice& device = devices[index];
    if (device.parasite && timeline != nullptr) {
      work_[index] = {timeline->now + ds18x20::kCopyScratchpadMs, true};
      return;
    }
    FinishCopy(device);
  }

  static void FinishCopy(FakeDevice& device) {
    device.eeprom = {device.pad[2], device.pad[3], device.pad[4]};
    ++device.eepromWrites;
  }

  // TH, TL and the configuration, each byte as it comes; a part without a
  // settable resolution keeps its configuration.
  static void WriteScratchpadByte(FakeDevice& device, std::size_t index, std::uint8_t value) {
    if (index > 2 || (index == 2 && device.fixedResolution)) return;
    std::array<std::uint8_t, 8> data{};
    std::copy(device.pad.begin(), device.pad.begin() + 8, data.begin());
    data[2 + index] = value;
    device.pad = ds18x20::testing::Sealed(data);
  }

  // A call on the line: the parasite-powered work under way that is over by
  // now completes; the rest is cut short.
  void LineActivity() {
    if (timeline == nullptr) return;
    for (auto it = work_.begin(); it != work_.end();) {
      FakeDevice& device = devices[it->first];
      const bool done = timeline->now >= it->second.endsAtMs;
      if (it->second.copy) {
        if (done) {
          FinishCopy(device);
        } else {
          ++device.eepromLost;
        }
      } else if (done && !it->second.starved) {
        FinishConversion(device);
      } else {
        ++device.conversionsLost;
      }
      it = work_.erase(it);
    }
  }

  struct Work {
    std::uint64_t endsAtMs = 0;
    bool copy = false;     // Copy Scratchpad; else a conversion
    bool starved = false;  // a conversion that never had the power to complete
  };
  std::map<std::size_t, Work> work_;  // parasite-powered work under way, by device
  std::vector<std::uint8_t> written_;

  enum class Phase {
    Idle,
    RomCommand,
    MatchRom,
    FunctionCommand,
    Converting,
    Transmitting,
    PowerSupply,
    WriteScratchpad
  };
  Phase phase_ = Phase::Idle;
  std::vector<std::size_t> selected_;
  std::vector<std::uint8_t> code_;
  std::size_t position_ = 0;
  int busyLeft_ = 0;
  bool damaging_ = false;
  bool commandSent_ = false;  // since the last reset
  bool open_ = false;
  bool echoless_ = false;  // this open found an adapter that does not echo (echolessOpens)
  std::int32_t lastError_ = ErrNone;
};

}  // namespace testing
}  // namespace onewire

#endif
