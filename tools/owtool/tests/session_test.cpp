// The rounds and the session over a bus faked at the level of the driver's
// calls, on a virtual clock: nothing here sleeps.
#include "session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "from_onewire.h"
#include "sealed_bytes.h"
#include "sensor_reads.h"
#include "time_zone.h"

namespace owtool {
namespace {

using ds18x20::testing::DS18B20Pad;
using ds18x20::testing::DS18B20PowerOnPad;
using ds18x20::testing::DS18S20Pad;
using ds18x20::kScratchpadSize;
using ds18x20::Scratchpad;
using ds18x20::testing::Rom;

const char kDegrees[] = " \xC2\xB0" "C";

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
        if (value == kConvertTCommand) {
          ++convertCommands;
          if (selected_.size() == 1 && code_.size() == 8) convertedAlone.push_back(devices[selected_[0]].rom);
          for (std::size_t i : selected_) Convert(devices[i]);
          busyLeft_ = busyBytes;
          phase_ = Phase::Converting;
        } else if (value == kReadScratchpadCommand) {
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
        ADD_FAILURE() << "the conversion is polled without pauses";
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

// Sensors remembered between runs, in memory.
class FakeMemory final : public SensorMemory {
 public:
  std::vector<RomCode> sensors;
  int remembered = 0;  // Remember calls
  std::vector<RomCode> Recall() override { return sensors; }
  std::string Remember(const std::vector<RomCode>& found) override {
    ++remembered;
    sensors = found;
    return "";
  }
};

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

struct Invocation {
  Command command = Command::Read;
  bool json = false;
  std::optional<std::uint32_t> watchMs;
  std::vector<RomCode> chosen;  // --sensor
  std::vector<RomCode> remembered = {};  // from earlier runs
};

// Timestamps in UTC, so that the documents below read the same anywhere.
class SessionTest : public ::testing::Test {
 protected:
  Outcome Owtool(FakeBus& bus, FakePacer& pacer, const Invocation& run) {
    Options options;
    options.port = "/dev/ttyUSB0";
    options.command = run.command;
    options.json = run.json;
    options.watchMs = run.watchMs;
    Presentation how;
    how.timestamps = run.watchMs.has_value() && !run.json;
    std::ostringstream out;
    std::ostringstream err;
    memory.sensors = run.remembered;
    const int status = RunSession(options, run.chosen, how, bus, pacer, memory, out, err);
    return {status, out.str(), err.str()};
  }

  testing::ScopedTimeZone zone_{"UTC0"};
  FakeMemory memory;
};

const RomCode kB20 = Rom(0x28, 0x0000F6E5D4C3B2A1);
const RomCode kS20 = Rom(0x10, 0x000008020800A0B0);
const RomCode kB20b = Rom(0x28, 0x0000000000000777);
const RomCode kSerial = Rom(0x01, 0x0000123456789ABC);

std::string Line(const RomCode& rom, const char* family, const std::string& celsius) {
  return RomText(rom) + "  " + family + "  " + std::string(8 - celsius.size(), ' ') + celsius + kDegrees + "\n";
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST_F(SessionTest, ReadAddressesEachSensorByItsOwnCodeAfterOneConversion) {
  FakeBus bus;
  bus.devices = {{kB20, DS18B20Pad(401)}, {kSerial, {}}, {kS20, DS18S20Pad(51, 7)}};
  FakePacer pacer;

  const Outcome run = Owtool(bus, pacer, {});

  // A read by Skip ROM would get both sensors' bytes at once, and fail the CRC.
  EXPECT_EQ(run.out, Line(kB20, "DS18B20", "25.0625") + Line(kS20, "DS18S20", "25.3125"));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, ExitOk);
  EXPECT_EQ(bus.convertCommands, 1);
  EXPECT_EQ(bus.matched, (std::vector<RomCode>{kB20, kS20}));
  EXPECT_TRUE(bus.closed);
}

TEST_F(SessionTest, TheConversionWaitHasPausesABoundAndSurvivesLostEchoes) {
  const struct {
    const char* what;
    int busyBytes;
    int lostPolls;
    int polls;
    std::uint64_t sleptMs;
    bool warned;
  } cases[] = {
      {"done at once", 0, 0, 1, 0, false},
      {"three polls busy", 3, 0, 4, 3 * kConversionPollMs, false},
      // A lost echo is "not done yet", never a failed read.
      {"three echoes lost", 0, 3, 4, 3 * kConversionPollMs, false},
      // Never done: one poll per pause until 750 ms and the margin, then read anyway.
      {"never done", -1, 0, (750 + kConversionMarginMs) / kConversionPollMs + 1, 750 + kConversionMarginMs, true},
  };
  for (const auto& c : cases) {
    FakeBus bus;
    bus.devices = {{kB20, DS18B20Pad(-162)}};
    bus.busyBytes = c.busyBytes;
    bus.lostPolls = c.lostPolls;
    FakePacer pacer;

    const Outcome run = Owtool(bus, pacer, {});

    EXPECT_EQ(bus.conversionPolls, c.polls) << c.what;
    EXPECT_EQ(pacer.slept, c.sleptMs) << c.what;
    EXPECT_EQ(run.out, Line(kB20, "DS18B20", "-10.125")) << c.what;
    EXPECT_EQ(run.status, ExitOk) << c.what;
    EXPECT_EQ(run.err.find("owtool: warning: the conversion did not end") == 0, c.warned) << run.err;
  }
}

TEST_F(SessionTest, TheConversionWaitFollowsTheResolutionLearntInTheLastRound) {
  FakeBus bus;
  bus.devices = {{kB20, DS18B20Pad(400, 9)}};
  bus.busyBytes = -1;
  FakePacer pacer;
  pacer.stopAt = 2500;

  Invocation run;
  run.watchMs = 1000;
  Owtool(bus, pacer, run);

  // The first round waits for 12 bits, the next for the 9 the sensor reported.
  ASSERT_GE(pacer.sleeps.size(), 2u);
  std::uint64_t firstWait = 0;
  std::size_t i = 0;
  for (; i < pacer.sleeps.size() && pacer.sleeps[i] == kConversionPollMs; ++i) firstWait += pacer.sleeps[i];
  std::uint64_t secondWait = 0;
  for (++i; i < pacer.sleeps.size() && pacer.sleeps[i] == kConversionPollMs; ++i) secondWait += pacer.sleeps[i];
  EXPECT_EQ(firstWait, 750 + kConversionMarginMs);
  EXPECT_EQ(secondWait, 95 + kConversionMarginMs);
}

// A read that noise spoils is read again by Match ROM; a sensor that fails
// every attempt is named with the reason, and the others still read. No
// attempt ever shows a value that failed its checks.
TEST_F(SessionTest, ReadsAreRetriedAndNeverWrong) {
  const struct {
    const char* what;
    FakeDevice sensor;
    int status;
    const char* shown;  // nullptr: failed
    const char* message;
    int matches;  // reads of the sensor by Match ROM, conversions included
  } cases[] = {
      {"one damaged read", {kS20, DS18S20Pad(51, 7), 0, 1, 0}, ExitOk, "25.3125", "", 2},
      {"two lost slots", {kS20, DS18S20Pad(51, 7), 0, 0, 2}, ExitOk, "25.3125", "", 3},
      {"damaged every time", {kS20, DS18S20Pad(51, 7), 0, 5, 0}, ExitBadReading, nullptr,
       "scratchpad CRC mismatch (5 attempts)", kReadAttempts},
      {"a slot lost every time", {kS20, DS18S20Pad(51, 7), 0, 0, 5}, ExitBusFailure, nullptr,
       "reading the scratchpad failed: a time slot went unanswered (5 attempts)", kReadAttempts},
      {"all zero", {kS20, Scratchpad{}, 0, 0, 0}, ExitBadReading, nullptr,
       "scratchpad reads all zero (is the line held low?) (5 attempts)", kReadAttempts},
      // The power-on value means no conversion ran: that sensor alone converts again.
      {"power lost once", {kB20b, DS18B20Pad(-162), 1, 0, 0}, ExitOk, "-10.125", "", 3},
      {"power lost every time", {kB20b, DS18B20Pad(-162), 9, 0, 0}, ExitBadReading, nullptr,
       "the sensor still holds its power-on value (85 \xC2\xB0" "C) after converting again: its conversions do "
       "not complete (check its power supply) (5 attempts)", 2 * kReadAttempts - 1},
      {"a real 85 degrees", {kB20b, DS18B20Pad(0x0550), 0, 0, 0}, ExitOk, "85.0", "", 1},
  };
  for (const auto& c : cases) {
    FakeBus bus;
    bus.devices = {{kB20, DS18B20Pad(401)}, c.sensor};
    FakePacer pacer;

    const Outcome run = Owtool(bus, pacer, {});

    const RomCode& rom = c.sensor.rom;
    const char* family = rom[0] == 0x10 ? "DS18S20" : "DS18B20";
    EXPECT_EQ(run.status, c.status) << c.what;
    EXPECT_EQ(run.out, Line(kB20, "DS18B20", "25.0625") + (c.shown ? Line(rom, family, c.shown) : "")) << c.what;
    EXPECT_EQ(run.err, c.shown ? "" : "owtool: " + RomText(rom) + " (" + family + "): " + c.message + "\n") << c.what;
    EXPECT_EQ(std::count(bus.matched.begin(), bus.matched.end(), rom), c.matches) << c.what;
    EXPECT_EQ(run.out.find("85.0") != std::string::npos, std::string(c.what) == "a real 85 degrees") << c.what;
  }
}

TEST_F(SessionTest, APowerLossConvertsThatSensorAloneAgain) {
  FakeBus bus;
  bus.devices = {{kB20, DS18B20Pad(401)}, {kB20b, DS18B20Pad(-162), 1}};
  FakePacer pacer;

  Owtool(bus, pacer, {});

  EXPECT_EQ(bus.convertCommands, 2);
  EXPECT_EQ(bus.convertedAlone, std::vector<RomCode>{kB20b});
}

TEST_F(SessionTest, AResetFailureSaysWhyForBothCommands) {
  const struct {
    std::optional<std::int32_t> resetError;  // none: an empty bus
    int status;
    const char* message;
    int resets;  // a lost or damaged echo can hide a presence: tried again
  } cases[] = {
      {ErrNoEcho, ExitNoEcho, "owtool: no echo from the adapter: is it connected?\n", 3},
      {std::nullopt, ExitNoDevice, "owtool: no device on the bus: nothing answered the reset\n", 3},
      // The driver's code also for a reset echo that was lost: tried again too.
      {ErrPortIo, ExitBusFailure, "owtool: the reset failed: the serial port failed (was it unplugged?)\n", 3},
  };
  for (const auto& c : cases) {
    for (Command command : {Command::Scan, Command::Read}) {
      FakeBus bus;
      if (c.resetError) {
        bus.devices = {{kB20, DS18B20Pad(401)}};
        bus.resetError = c.resetError;
      }
      FakePacer pacer;
      Invocation run;
      run.command = command;

      const Outcome outcome = Owtool(bus, pacer, run);

      EXPECT_EQ(outcome.status, c.status) << c.message;
      EXPECT_EQ(outcome.err, c.message);
      EXPECT_EQ(outcome.out, "");
      EXPECT_EQ(bus.convertCommands, 0);
      // The last reset is the one before the close.
      EXPECT_EQ(bus.resets, c.resets + 1) << c.message;
      EXPECT_TRUE(bus.closed);
    }
  }
}

// A lost reset echo reads as ErrPortIo or as an empty bus for a moment:
// neither is taken for the truth until the attempts agree.
TEST_F(SessionTest, AResetSpoiledByNoiseIsTakenAgain) {
  for (std::int32_t error : {ErrPortIo, ErrNone, ErrNoEcho}) {
    FakeBus bus;
    bus.devices = {{kB20, DS18B20Pad(401)}};
    bus.resetError = error;
    bus.resetFaults = kResetAttempts - 1;
    FakePacer pacer;

    const Outcome outcome = Owtool(bus, pacer, {});

    EXPECT_EQ(outcome.status, ExitOk) << error;
    EXPECT_EQ(outcome.out, Line(kB20, "DS18B20", "25.0625")) << error;
  }
}

TEST_F(SessionTest, NoSensorAmongTheDevicesIsNoDevice) {
  FakeBus bus;
  bus.devices = {{kSerial, {}}};
  FakePacer pacer;
  Invocation run;
  run.json = true;

  const Outcome outcome = Owtool(bus, pacer, run);

  EXPECT_EQ(outcome.status, ExitNoDevice);
  EXPECT_EQ(outcome.err, "owtool: no DS18x20 temperature sensor on the bus\n");
  EXPECT_NE(outcome.out.find("\"sensors\":[],\"error\":\"no DS18x20"), std::string::npos) << outcome.out;
  EXPECT_EQ(bus.convertCommands, 0);
}

// The list ends where the last device is flagged, or where a whole lap of
// codes comes again; not where one code comes again, as noise can make the
// search find a device twice on its way.
TEST_F(SessionTest, ScanListsEveryDeviceOnceHoweverTheSearchEnds) {
  const struct {
    const char* what;
    bool startsOver;
    std::optional<std::size_t> repeatsAt;
  } cases[] = {{"last device flagged", false, std::nullopt},
               {"starts over", true, std::nullopt},
               {"the first device found twice", false, 1},
               {"the second device found twice", true, 2}};
  for (const auto& c : cases) {
    FakeBus bus;
    bus.devices = {{kS20, {}}, {kSerial, {}}, {kB20, {}}};
    bus.searchStartsOver = c.startsOver;
    bus.searchRepeatsAtStep = c.repeatsAt;
    FakePacer pacer;
    Invocation run;
    run.command = Command::Scan;

    const Outcome outcome = Owtool(bus, pacer, run);

    EXPECT_EQ(outcome.out,
              RomText(kS20) + "  DS18S20\n" + RomText(kSerial) + "  DS2401\n" + RomText(kB20) + "  DS18B20\n")
        << c.what;
    EXPECT_EQ(outcome.status, ExitOk) << c.what;
    EXPECT_EQ(outcome.err, "") << c.what;
    // The search's last write slots leave echoes owed; a reset takes them in.
    EXPECT_STREQ(bus.lastCallBeforeClose, "reset");
  }
}

// A step spoiled by noise is taken again from the record as it stood; only
// a step that keeps failing fails the search, and keeps what it found.
TEST_F(SessionTest, ASpoiledSearchStepIsTakenAgain) {
  const struct {
    bool stepFails;  // otherwise the step reads a damaged code
    int faults;
    const char* message;  // empty: the whole list
    int searches;
  } cases[] = {
      {true, kSearchStepAttempts - 1, "", 1},
      {false, kSearchStepAttempts - 1, "", 1},
      // A step that keeps failing starts the search over, which gets past it.
      {true, kSearchStepAttempts + 2, "", 2},
      {true, 1000, "owtool: the ROM search failed: a time slot went unanswered\n", kSearchPasses},
      {false, 1000, "owtool: the ROM search read a damaged code after 1 device; the list may be incomplete\n",
       kSearchPasses},
  };
  for (const auto& c : cases) {
    for (Command command : {Command::Scan, Command::Read}) {
      FakeBus bus;
      bus.devices = {{kB20, DS18B20Pad(401)}, {kS20, DS18S20Pad(51, 7)}, {kSerial, {}}};
      (c.stepFails ? bus.searchFailsAtStep : bus.searchDamagedAtStep) = 1;
      bus.searchFaults = c.faults;
      FakePacer pacer;
      Invocation run;
      run.command = command;

      const Outcome outcome = Owtool(bus, pacer, run);

      const bool complete = c.message[0] == '\0';
      EXPECT_EQ(outcome.status, complete ? ExitOk : ExitBusFailure) << c.message;
      EXPECT_EQ(outcome.err, c.message);
      const std::string found = command == Command::Scan ? RomText(kB20) + "  DS18B20\n" : Line(kB20, "DS18B20", "25.0625");
      const std::string rest = command == Command::Scan ? RomText(kS20) + "  DS18S20\n" + RomText(kSerial) + "  DS2401\n"
                                                        : Line(kS20, "DS18S20", "25.3125");
      EXPECT_EQ(outcome.out, complete ? found + rest : found) << c.message;
      EXPECT_EQ(bus.searches, c.searches) << c.message;
    }
  }
}

TEST_F(SessionTest, RememberedSensorsAreReadEvenWhenTheSearchMissesThem) {
  FakeBus bus;
  bus.devices = {{kB20, DS18B20Pad(401)}, {kS20, DS18S20Pad(51, 7)}};
  bus.searchDamagedAtStep = 1;  // the search never gets past the first device
  FakePacer pacer;
  Invocation run;
  run.remembered = {kS20, kB20b, kSerial};  // kB20b has left the bus; kSerial is no sensor

  const Outcome outcome = Owtool(bus, pacer, run);

  EXPECT_EQ(outcome.out, Line(kB20, "DS18B20", "25.0625") + Line(kS20, "DS18S20", "25.3125"));
  // The search's own failure stays the round's; the gone sensor is not one.
  EXPECT_EQ(outcome.err, "owtool: the ROM search read a damaged code after 1 device; the list may be incomplete\n");
  EXPECT_EQ(memory.sensors, (std::vector<RomCode>{kB20, kS20}));
  EXPECT_EQ(std::count(bus.matched.begin(), bus.matched.end(), kSerial), 0);
}

TEST_F(SessionTest, WhatTheReadFoundIsRememberedOnlyWhenItChanged) {
  FakeBus bus;
  bus.devices = {{kB20, DS18B20Pad(401)}, {kS20, DS18S20Pad(51, 7)}};
  FakePacer pacer;
  Invocation run;
  run.remembered = {kS20, kB20};

  const Outcome outcome = Owtool(bus, pacer, run);

  EXPECT_EQ(outcome.status, ExitOk);
  EXPECT_EQ(memory.remembered, 1);  // the order of the search is kept
  EXPECT_EQ(memory.sensors, (std::vector<RomCode>{kB20, kS20}));
  run.remembered = {kB20, kS20};
  memory.remembered = 0;
  Owtool(bus, pacer, run);
  EXPECT_EQ(memory.remembered, 0);
  run.chosen = {kB20};  // --sensor remembers nothing
  Owtool(bus, pacer, run);
  EXPECT_EQ(memory.remembered, 0);
}

TEST(SensorMemoryPath, OneFilePerPortName) {
  EXPECT_EQ(SensorMemoryPath("/dev/ttyUSB0", "/c", "/h"), "/c/owtool/sensors/%2Fdev%2FttyUSB0");
  EXPECT_EQ(SensorMemoryPath("COM3", nullptr, "/h"), "/h/.cache/owtool/sensors/COM3");
  EXPECT_EQ(SensorMemoryPath("..", "relative", "/h"), "/h/.cache/owtool/sensors/%2E.");
  EXPECT_EQ(SensorMemoryPath("a b\xFF", "/c", nullptr), "/c/owtool/sensors/a%20b%FF");
  EXPECT_EQ(SensorMemoryPath("p", nullptr, nullptr), "");
}

TEST_F(SessionTest, ChosenSensorsAreReadWithNoSearch) {
  FakeBus bus;
  bus.devices = {{kB20, DS18B20Pad(401)}, {kS20, DS18S20Pad(51, 7)}};
  FakePacer pacer;
  Invocation run;
  run.chosen = {kS20, kB20b};  // the second is not on the bus

  const Outcome outcome = Owtool(bus, pacer, run);

  EXPECT_EQ(bus.searches, 0);
  EXPECT_EQ(outcome.out, Line(kS20, "DS18S20", "25.3125"));
  EXPECT_EQ(outcome.err,
            "owtool: " + RomText(kB20b) + " (DS18B20): the sensor did not answer (is it still on the bus?) (5 attempts)\n");
  EXPECT_EQ(outcome.status, ExitNoDevice);
}

TEST_F(SessionTest, APortThatWillNotOpenTouchesNoBus) {
  FakeBus bus;
  bus.openFails = true;
  bus.openErrno = ENOENT;
  FakePacer pacer;
  Invocation run;
  run.json = true;
  run.watchMs = 1000;

  const Outcome outcome = Owtool(bus, pacer, run);

  EXPECT_EQ(outcome.status, ExitPortOpen);
  EXPECT_EQ(outcome.err, std::string("owtool: cannot open /dev/ttyUSB0: the port does not exist (") +
                             std::strerror(ENOENT) + ")\n");
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(bus.resets, 0);
}

TEST_F(SessionTest, WatchKeepsToThePeriodAndSearchesOnce) {
  FakeBus bus;
  bus.devices = {{kB20, DS18B20Pad(401)}};
  bus.busyBytes = 100;  // half a second of conversion per round
  FakePacer pacer;
  pacer.stopAt = 25000;
  Invocation run;
  run.json = true;
  run.watchMs = 10000;

  const Outcome outcome = Owtool(bus, pacer, run);

  // Rounds start at 0, 10 and 20 s, not 10.5 s after the last one ended.
  const std::string rest = "+00:00\",\"port\":\"/dev/ttyUSB0\",\"sensors\":[{\"rom\":\"" + RomText(kB20) +
                           "\",\"name\":null,\"family\":\"DS18B20\",\"celsius\":25.0625,\"resolution\":12}]}\n";
  EXPECT_EQ(outcome.out, "{\"time\":\"2023-11-14T22:13:20" + rest + "{\"time\":\"2023-11-14T22:13:30" + rest +
                             "{\"time\":\"2023-11-14T22:13:40" + rest);
  EXPECT_EQ(outcome.status, ExitOk);
  EXPECT_EQ(bus.searches, 1);
  EXPECT_TRUE(bus.closed);
}

// Sensors that come and go are events, each told once: a sensor that stops
// answering makes the watch search, and a slow schedule finds new ones.
TEST_F(SessionTest, WatchReportsSensorsThatComeAndGoOnce) {
  FakeBus bus;
  bus.devices = {{kB20, DS18B20Pad(401)}, {kS20, DS18S20Pad(51, 7)}};
  FakePacer pacer;
  pacer.stopAt = 15 * 60 * 1000;
  pacer.afterSleep = [&bus](std::uint64_t now) {
    if (now >= 60'000 && bus.devices.size() == 2 && bus.devices[1].rom == kS20) bus.devices.pop_back();
    if (now >= 120'000 && bus.devices.size() == 1) bus.devices.push_back({kB20b, DS18B20Pad(-162)});
  };
  Invocation run;
  run.watchMs = 30'000;

  const Outcome outcome = Owtool(bus, pacer, run);

  EXPECT_EQ(Count(outcome.out, "sensor gone: " + RomText(kS20) + " (DS18S20)\n"), 1u) << outcome.out;
  EXPECT_EQ(Count(outcome.out, "sensor appeared: " + RomText(kB20b) + " (DS18B20)\n"), 1u) << outcome.out;
  EXPECT_EQ(Count(outcome.out, "sensor "), 2u) << outcome.out;
  // Found by the search ten minutes after the last, and read from then on.
  EXPECT_NE(outcome.out.find("2023-11-14 22:24:50  sensor appeared"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("2023-11-14 22:24:50  " + Line(kB20b, "DS18B20", "-10.125")), std::string::npos);
  // The first search, the one after the sensor stopped answering, and the scheduled one.
  EXPECT_EQ(bus.searches, 3);
  // The failed round names the sensor; the rounds after it no longer read it.
  EXPECT_EQ(Count(outcome.err, RomText(kS20)), 1u) << outcome.err;
  EXPECT_EQ(outcome.status, ExitOk);
}

// A pulled adapter: "port lost" once, a reopen every few seconds without a
// busy loop, "port back" once, and readings again.
TEST_F(SessionTest, WatchComesBackWithItsPort) {
  FakeBus bus;
  bus.devices = {{kB20, DS18B20Pad(401)}};
  FakePacer pacer;
  pacer.stopAt = 40'000;
  pacer.afterSleep = [&bus](std::uint64_t now) {
    if (now == 10'000) {
      bus.portGone = true;
      bus.reopenFailures = 3;
    }
  };
  Invocation run;
  run.watchMs = 5'000;

  const Outcome outcome = Owtool(bus, pacer, run);

  EXPECT_EQ(Count(outcome.out, "port lost: "), 1u) << outcome.out;
  EXPECT_EQ(Count(outcome.out, "port back\n"), 1u) << outcome.out;
  EXPECT_LT(outcome.out.find("port lost"), outcome.out.find("port back"));
  // Four opens at 3 s intervals after the loss; then the rounds go on.
  EXPECT_EQ(bus.opens, 1 + 4);
  EXPECT_NE(outcome.out.find("2023-11-14 22:13:42  port back"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("2023-11-14 22:13:42  " + Line(kB20, "DS18B20", "25.0625")), std::string::npos)
      << outcome.out;
  // After a new port, the bus is searched again.
  EXPECT_EQ(bus.searches, 2);
  EXPECT_TRUE(bus.closed);
}

TEST_F(SessionTest, AStopInsideARoundDropsThatRoundAndKeepsTheLastStatus) {
  FakeBus bus;
  bus.devices = {{kB20, DS18B20Pad(401)}, {kS20, Scratchpad{}}};
  bus.busyBytes = 100;
  FakePacer pacer;
  pacer.stopAt = 10200;  // during the second round's conversion
  Invocation run;
  run.watchMs = 10000;

  const Outcome outcome = Owtool(bus, pacer, run);

  EXPECT_EQ(outcome.out, "2023-11-14 22:13:20  " + Line(kB20, "DS18B20", "25.0625"));
  EXPECT_EQ(outcome.err, "owtool: " + RomText(kS20) +
                             " (DS18S20): scratchpad reads all zero (is the line held low?) (5 attempts)\n");
  EXPECT_EQ(outcome.status, ExitBadReading);
  EXPECT_TRUE(bus.closed);
}

TEST_F(SessionTest, TextRoundsOfAWatchAreSeparatedByABlankLine) {
  FakeBus bus;
  bus.devices = {{kS20, DS18S20Pad(-13, 10)}};
  FakePacer pacer;
  pacer.stopAt = 3500;
  Invocation run;
  run.watchMs = 2000;

  const Outcome outcome = Owtool(bus, pacer, run);

  EXPECT_EQ(outcome.out, "2023-11-14 22:13:20  " + Line(kS20, "DS18S20", "-6.875") + "\n" + "2023-11-14 22:13:22  " +
                             Line(kS20, "DS18S20", "-6.875"));
  EXPECT_EQ(outcome.status, ExitOk);
}

TEST(ResolveSensors, TakesCodesInEverySpellingAndNames) {
  SensorNames names;
  ASSERT_EQ(names.Add(kB20, "kitchen"), "");
  ASSERT_EQ(names.Add(kSerial, "door"), "");
  const struct {
    std::vector<std::string> values;
    std::vector<RomCode> sensors;
    const char* error;  // a part of it
  } cases[] = {
      {{RomText(kS20)}, {kS20}, ""},
      {{"kitchen", RomText(kS20), "KITCHEN"}, {}, "'KITCHEN' is neither a ROM code"},
      {{"kitchen", RomText(kS20), RomText(kB20)}, {kB20, kS20}, ""},
      {{"28.A1B2C3D4E5F6"}, {kB20}, ""},
      {{"28-f6e5d4c3b2a1"}, {kB20}, ""},
      {{"door"}, {}, "'door' is a DS2401, not a DS18x20 temperature sensor"},
      {{"28A1B2C3D4E5F600"}, {}, "is neither a ROM code"},  // the CRC byte does not hold
  };
  for (const auto& c : cases) {
    std::vector<RomCode> sensors;
    const std::string error = ResolveSensors(c.values, names, &sensors);
    if (c.error[0] == '\0') {
      EXPECT_EQ(error, "");
      EXPECT_EQ(sensors, c.sensors);
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
}

}  // namespace
}  // namespace owtool
