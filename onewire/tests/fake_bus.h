// A bus faked at the level of the driver's calls, and a virtual clock, for
// the tests of every program that works through the onewire seam: devices
// answer the reset, the search hands out their codes, Match ROM selects one
// and Skip ROM all, and several selected devices answer wired-AND.
#ifndef ONEWIRE_TESTS_FAKE_BUS_H
#define ONEWIRE_TESTS_FAKE_BUS_H

// A broken expectation of the fake is a test failure; a user without
// GoogleTest (a fuzz target) says what it is instead.
#ifndef ONEWIRE_FAKE_BUS_FAILURE
#include <gtest/gtest.h>
#define ONEWIRE_FAKE_BUS_FAILURE(message) ADD_FAILURE() << (message)
#endif

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <functional>
#include <limits>
#include <optional>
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
};

// Devices answer the reset, the search hands out their codes in order, Match
// ROM selects one and Skip ROM all; several selected devices answer
// wired-AND. After Convert T read slots read 0 for a while.
class FakeBus final : public Bus {
 public:
  std::vector<FakeDevice> devices;
  bool openFails = false;
  int openErrno = 0;
  std::optional<std::int32_t> resetError;  // resets fail and leave this code
  int resetFaults = 1000;                  // how many resets fail so
  int busyBytes = 2;                       // bytes read as 0 after Convert T; -1: the conversion never ends
  std::optional<std::size_t> searchFailsAtStep;   // this step fails; 0 is FindFirst
  std::optional<std::size_t> searchDamagedAtStep;  // this step reads a code that fails its CRC
  int searchFaults = 1000;         // how often that step goes wrong before it works
  std::optional<std::size_t> searchRepeatsAtStep;  // this step finds the code before it again, once
  bool searchStartsOver = false;  // the last device is never flagged: the first comes again
  int lostPolls = 0;              // conversion polls that lose an echo
  bool portGone = false;          // every call fails as with a pulled adapter, until a reopen
  int reopenFailures = 0;         // opens that fail after the port was lost
  int sendsBeforeFailure = -1;    // after this many sends, every send fails with sendError; -1: never
  std::int32_t sendError = ErrPortIo;

  bool opened = false;
  bool closed = false;
  const char* lastCall = "";          // the kind of the latest bus call
  const char* lastCallBeforeClose = "";
  int resets = 0;
  int convertCommands = 0;
  int conversionPolls = 0;
  int searches = 0;              // FindFirst calls: searches begun
  int opens = 0;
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
      lastError_ = ErrPortIo;
      *systemError = openErrno;
      return false;
    }
    opened = true;
    *systemError = 0;
    return true;
  }

  void Close() override {
    closed = true;
    lastCallBeforeClose = lastCall;
  }

  bool Reset() override {
    lastCall = "reset";
    ++resets;
    selected_.clear();
    phase_ = Phase::RomCommand;
    if (portGone) {
      lastError_ = ErrPortIo;
      phase_ = Phase::Idle;
      return false;
    }
    if (resetError && resetFaults > 0) {
      --resetFaults;
      lastError_ = *resetError;
      phase_ = Phase::Idle;
      return false;
    }
    lastError_ = ErrNone;
    return !devices.empty();
  }

  bool Send(std::uint8_t value) override {
    lastCall = "send";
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
          for (std::size_t i : selected_) Convert(devices[i]);
          busyLeft_ = busyBytes;
          phase_ = Phase::Converting;
        } else if (value == ds18x20::kReadScratchpad) {
          position_ = 0;
          phase_ = Phase::Transmitting;
        } else {
          phase_ = Phase::Idle;
        }
        break;
      default:
        phase_ = Phase::Idle;
    }
    return true;
  }

  bool Receive(std::uint8_t* value) override {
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
      if (busyLeft_ != 0) {
        if (busyLeft_ > 0) --busyLeft_;
        *value = 0x00;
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
    }
    return true;
  }

  bool FindFirst(SearchState* state) override {
    ++searches;
    state->LastDiscrepancy = 0;
    state->LastDeviceFlag = 0;
    return SearchStep(state);
  }

  bool FindNext(SearchState* state) override { return SearchStep(state); }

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
    state->Found = 0;
    if (portGone) {
      lastError_ = ErrPortIo;
      return false;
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

  void Convert(FakeDevice& device) {
    if (device.powerLosses > 0) {
      --device.powerLosses;
      device.poweredUp = true;
    } else {
      device.poweredUp = false;
    }
  }

  enum class Phase { Idle, RomCommand, MatchRom, FunctionCommand, Converting, Transmitting };
  Phase phase_ = Phase::Idle;
  std::vector<std::size_t> selected_;
  std::vector<std::uint8_t> code_;
  std::size_t position_ = 0;
  int busyLeft_ = 0;
  bool damaging_ = false;
  std::int32_t lastError_ = ErrNone;
};

// Virtual time that moves only when owtool sleeps; the stop "signal" arrives
// at a set moment.
class FakePacer final : public Pacer {
 public:
  std::uint64_t now = 0;
  std::uint64_t stopAt = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t slept = 0;
  std::vector<std::uint64_t> sleeps;
  // Called after each sleep with the new time: the world changes between rounds.
  std::function<void(std::uint64_t)> afterSleep = [](std::uint64_t) {};

  std::uint64_t NowMs() override { return now; }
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
};

}  // namespace testing
}  // namespace onewire

#endif
