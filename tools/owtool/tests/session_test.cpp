// The rounds and the session over a bus faked at the level of the driver's
// calls, on a virtual clock: nothing here sleeps.
#include "session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sealed_bytes.h"

namespace owtool {
namespace {

using testing::DS18B20Pad;
using testing::DS18S20Pad;
using testing::Rom;

const char kDegrees[] = " \xC2\xB0" "C";

struct FakeDevice {
  RomCode rom;
  Scratchpad pad;  // what Read Scratchpad shifts out; meaningless for non-sensors
};

// Devices answer the reset, the search hands out their codes in order, Match
// ROM selects one and Skip ROM all; several selected devices answer
// wired-AND. After Convert T read slots read 0 for a while.
class FakeBus final : public Bus {
 public:
  std::vector<FakeDevice> devices;
  bool openFails = false;
  int openErrno = 0;
  std::optional<std::int32_t> resetError;  // every reset fails and leaves this code
  int busyBytes = 2;                       // bytes read as 0 after Convert T; -1: the conversion never ends
  std::optional<std::size_t> searchFailsAtStep;   // this step fails; 0 is FindFirst
  std::optional<std::size_t> searchDamagedAtStep;  // this step reads a code that fails its CRC
  bool searchStartsOver = false;  // the last device is never flagged: the first comes again
  std::optional<RomCode> slotLostOn;  // reading this sensor's scratchpad loses a slot

  bool opened = false;
  bool closed = false;
  const char* lastCall = "";          // the kind of the latest bus call
  const char* lastCallBeforeClose = "";
  int resets = 0;
  int convertCommands = 0;
  int conversionPolls = 0;
  std::vector<RomCode> matched;  // codes sent after Match ROM, in order

  bool Open(const char*, int* systemError) override {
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
    if (resetError) {
      lastError_ = *resetError;
      phase_ = Phase::Idle;
      return false;
    }
    lastError_ = ErrNone;
    return !devices.empty();
  }

  bool Send(std::uint8_t value) override {
    lastCall = "send";
    switch (phase_) {
      case Phase::RomCommand:
        if (value == kSkipRomCommand) {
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
    if (phase_ == Phase::Converting) {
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
        if (slotLostOn && devices[i].rom == *slotLostOn) {
          lastError_ = ErrNone;
          return false;
        }
        if (position_ < kScratchpadSize) *value &= devices[i].pad[position_];
      }
      ++position_;
    }
    return true;
  }

  bool FindFirst(SearchState* state) override {
    searchStep_ = 0;
    next_ = 0;
    return SearchStep(state);
  }

  bool FindNext(SearchState* state) override { return SearchStep(state); }

  std::int32_t TakeLastError() override {
    const std::int32_t error = lastError_;
    lastError_ = ErrNone;
    return error;
  }

 private:
  bool SearchStep(SearchState* state) {
    lastCall = "search";
    state->Found = 0;
    const std::size_t step = searchStep_++;
    if (searchFailsAtStep == step) {
      lastError_ = ErrNone;
      return false;
    }
    if (searchDamagedAtStep == step || next_ >= devices.size()) {
      // The driver's fresh position after a step that found nothing.
      next_ = 0;
      state->LastDeviceFlag = 0;
      return true;
    }
    std::copy(devices[next_].rom.begin(), devices[next_].rom.end(), state->RomCode);
    state->Found = 1;
    ++next_;
    if (next_ == devices.size()) {
      if (searchStartsOver) {
        next_ = 0;
      } else {
        state->LastDeviceFlag = 1;
      }
    }
    return true;
  }

  enum class Phase { Idle, RomCommand, MatchRom, FunctionCommand, Converting, Transmitting };
  Phase phase_ = Phase::Idle;
  std::vector<std::size_t> selected_;
  std::vector<std::uint8_t> code_;
  std::size_t position_ = 0;
  int busyLeft_ = 0;
  std::size_t searchStep_ = 0;
  std::size_t next_ = 0;
  std::int32_t lastError_ = ErrNone;
};

// Virtual time that moves only when owtool sleeps; the stop "signal" arrives
// at a set moment.
class FakePacer final : public Pacer {
 public:
  std::uint64_t now = 0;
  std::uint64_t stopAt = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t slept = 0;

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
    return true;
  }
  bool StopRequested() override { return now >= stopAt; }
};

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome RunOwtool(FakeBus& bus, FakePacer& pacer, Command command, bool json = false,
                  std::optional<std::uint32_t> watchMs = std::nullopt) {
  Options options;
  options.port = "/dev/ttyUSB0";
  options.command = command;
  options.json = json;
  options.watchMs = watchMs;
  std::ostringstream out;
  std::ostringstream err;
  const int status = RunSession(options, bus, pacer, out, err);
  return {status, out.str(), err.str()};
}

const RomCode kB20 = Rom(0x28, 0x0000F6E5D4C3B2A1);
const RomCode kS20 = Rom(0x10, 0x000008020800A0B0);
const RomCode kB20b = Rom(0x28, 0x0000000000000777);
const RomCode kSerial = Rom(0x01, 0x0000123456789ABC);

std::string Line(const RomCode& rom, const char* family, const char* celsius) {
  return RomText(rom) + "  " + family + "  " + celsius + kDegrees + "\n";
}

TEST(ReadRound, AddressesEachSensorByItsOwnCodeAfterOneConversion) {
  FakeBus bus;
  bus.devices = {{kB20, DS18B20Pad(401)}, {kSerial, {}}, {kS20, DS18S20Pad(51, 7)}};
  FakePacer pacer;

  const Outcome run = RunOwtool(bus, pacer, Command::Read);

  // A read by Skip ROM would get both sensors' bytes at once, and fail the CRC.
  EXPECT_EQ(run.out, Line(kB20, "DS18B20", "25.06") + Line(kS20, "DS18S20", "25.31"));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, ExitOk);
  EXPECT_EQ(bus.convertCommands, 1);
  EXPECT_EQ(bus.matched, (std::vector<RomCode>{kB20, kS20}));
  EXPECT_TRUE(bus.closed);
}

TEST(ReadRound, WaitsForTheConversionWithPausesAndABound) {
  const struct {
    int busyBytes;
    int polls;
    std::uint64_t sleptMs;
    bool warned;
  } cases[] = {
      {0, 1, 0, false},
      {3, 4, 3 * kConversionPollMs, false},
      // Never done: about one poll per pause until the bound, then read anyway.
      {-1, kConversionLimitMs / kConversionPollMs + 1, kConversionLimitMs, true},
  };
  for (const auto& c : cases) {
    FakeBus bus;
    bus.devices = {{kB20, DS18B20Pad(-162)}};
    bus.busyBytes = c.busyBytes;
    FakePacer pacer;

    const Outcome run = RunOwtool(bus, pacer, Command::Read);

    EXPECT_EQ(bus.conversionPolls, c.polls) << c.busyBytes;
    EXPECT_EQ(pacer.slept, c.sleptMs) << c.busyBytes;
    EXPECT_EQ(run.out, Line(kB20, "DS18B20", "-10.13")) << c.busyBytes;
    EXPECT_EQ(run.status, ExitOk) << c.busyBytes;
    EXPECT_EQ(run.err.find("owtool: warning: the conversion did not end") == 0, c.warned) << run.err;
  }
}

TEST(ReadRound, AFailedSensorIsNamedAndTheOthersStillRead) {
  Scratchpad damaged = DS18S20Pad(51, 7);
  damaged[0] ^= 0x02;
  const struct {
    const char* what;
    Scratchpad pad;
    bool slotLost;
    int status;
    const char* message;
  } cases[] = {
      {"CRC", damaged, false, ExitBadReading, "scratchpad CRC mismatch"},
      {"all zero", Scratchpad{}, false, ExitBadReading, "scratchpad reads all zero (is the line held low?)"},
      {"lost slot", DS18S20Pad(51, 7), true, ExitBusFailure, "reading the scratchpad failed: a time slot went unanswered"},
  };
  for (const auto& c : cases) {
    for (bool json : {false, true}) {
      FakeBus bus;
      bus.devices = {{kB20, DS18B20Pad(401)}, {kS20, c.pad}, {kB20b, DS18B20Pad(0x0550)}};
      if (c.slotLost) bus.slotLostOn = kS20;
      FakePacer pacer;

      const Outcome run = RunOwtool(bus, pacer, Command::Read, json);

      EXPECT_EQ(run.status, c.status) << c.what;
      EXPECT_EQ(run.err, "owtool: " + RomText(kS20) + " (DS18S20): " + c.message + "\n") << c.what;
      if (json) {
        EXPECT_NE(run.out.find("{\"rom\":\"" + RomText(kS20) + "\",\"family\":\"DS18S20\",\"celsius\":null,\"error\":"),
                  std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("\"celsius\":85}"), std::string::npos) << run.out;
      } else {
        EXPECT_EQ(run.out, Line(kB20, "DS18B20", "25.06") + Line(kB20b, "DS18B20", "85.00")) << c.what;
      }
    }
  }
}

TEST(Rounds, AResetFailureSaysWhyForBothCommands) {
  const struct {
    std::optional<std::int32_t> resetError;  // none: an empty bus
    int status;
    const char* message;
  } cases[] = {
      {ErrNoEcho, ExitNoEcho, "owtool: no echo from the adapter: is it connected?\n"},
      {std::nullopt, ExitNoDevice, "owtool: no device on the bus: nothing answered the reset\n"},
      {ErrPortIo, ExitBusFailure, "owtool: the reset failed: the serial port failed (was it unplugged?)\n"},
  };
  for (const auto& c : cases) {
    for (Command command : {Command::Scan, Command::Read}) {
      FakeBus bus;
      if (c.resetError) {
        bus.devices = {{kB20, DS18B20Pad(401)}};
        bus.resetError = c.resetError;
      }
      FakePacer pacer;

      const Outcome run = RunOwtool(bus, pacer, command);

      EXPECT_EQ(run.status, c.status) << c.message;
      EXPECT_EQ(run.err, c.message);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(bus.convertCommands, 0);
      EXPECT_TRUE(bus.closed);
    }
  }
}

TEST(ReadRound, NoSensorAmongTheDevicesIsNoDevice) {
  FakeBus bus;
  bus.devices = {{kSerial, {}}};
  FakePacer pacer;

  const Outcome run = RunOwtool(bus, pacer, Command::Read, true);

  EXPECT_EQ(run.status, ExitNoDevice);
  EXPECT_EQ(run.err, "owtool: no DS18x20 temperature sensor among the 1 device on the bus\n");
  EXPECT_NE(run.out.find("\"sensors\":[],\"error\":\"no DS18x20"), std::string::npos) << run.out;
  EXPECT_EQ(bus.convertCommands, 0);
}

TEST(ScanRound, ListsEveryDeviceOnceHoweverTheSearchEnds) {
  for (bool startsOver : {false, true}) {
    FakeBus bus;
    bus.devices = {{kS20, {}}, {kSerial, {}}, {kB20, {}}};
    bus.searchStartsOver = startsOver;
    FakePacer pacer;

    const Outcome run = RunOwtool(bus, pacer, Command::Scan);

    EXPECT_EQ(run.out, RomText(kS20) + "  DS18S20\n" + RomText(kSerial) + "  DS2401\n" + RomText(kB20) + "  DS18B20\n")
        << startsOver;
    EXPECT_EQ(run.status, ExitOk);
    EXPECT_EQ(run.err, "");
    // The search's last write slots leave echoes owed; a reset takes them in.
    EXPECT_STREQ(bus.lastCallBeforeClose, "reset");
  }
}

TEST(Rounds, ABrokenSearchKeepsWhatWasFoundAndFails) {
  const struct {
    bool stepFails;  // otherwise the step reads a damaged code
    const char* message;
  } cases[] = {
      {true, "owtool: the ROM search failed: a time slot went unanswered\n"},
      {false, "owtool: the ROM search read a damaged code after 1 device; the list may be incomplete\n"},
  };
  for (const auto& c : cases) {
    for (Command command : {Command::Scan, Command::Read}) {
      FakeBus bus;
      bus.devices = {{kB20, DS18B20Pad(401)}, {kS20, DS18S20Pad(51, 7)}, {kSerial, {}}};
      (c.stepFails ? bus.searchFailsAtStep : bus.searchDamagedAtStep) = 1;
      FakePacer pacer;

      const Outcome run = RunOwtool(bus, pacer, command);

      EXPECT_EQ(run.status, ExitBusFailure);
      EXPECT_EQ(run.err, c.message);
      EXPECT_EQ(run.out, command == Command::Scan ? RomText(kB20) + "  DS18B20\n" : Line(kB20, "DS18B20", "25.06"));
    }
  }
}

TEST(Session, APortThatWillNotOpenTouchesNoBus) {
  FakeBus bus;
  bus.openFails = true;
  bus.openErrno = ENOENT;
  FakePacer pacer;

  const Outcome run = RunOwtool(bus, pacer, Command::Read, true, 1000u);

  EXPECT_EQ(run.status, ExitPortOpen);
  EXPECT_EQ(run.err, std::string("owtool: cannot open /dev/ttyUSB0: the port does not exist (") + std::strerror(ENOENT) +
                         ")\n");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(bus.resets, 0);
}

TEST(Session, WatchKeepsToThePeriodUntilTheStop) {
  FakeBus bus;
  bus.devices = {{kB20, DS18B20Pad(401)}};
  bus.busyBytes = 100;  // half a second of conversion per round
  FakePacer pacer;
  pacer.stopAt = 25000;

  const Outcome run = RunOwtool(bus, pacer, Command::Read, true, 10000u);

  // Rounds start at 0, 10 and 20 s, not 10.5 s after the last one ended.
  const std::string rest = ",\"port\":\"/dev/ttyUSB0\",\"sensors\":[{\"rom\":\"" + RomText(kB20) +
                           "\",\"family\":\"DS18B20\",\"celsius\":25.0625}]}\n";
  EXPECT_EQ(run.out, "{\"time\":\"2023-11-14T22:13:20Z\"" + rest + "{\"time\":\"2023-11-14T22:13:30Z\"" + rest +
                         "{\"time\":\"2023-11-14T22:13:40Z\"" + rest);
  EXPECT_EQ(run.status, ExitOk);
  EXPECT_TRUE(bus.closed);
}

TEST(Session, AStopInsideARoundDropsThatRoundAndKeepsTheLastStatus) {
  FakeBus bus;
  bus.devices = {{kB20, DS18B20Pad(401)}, {kS20, Scratchpad{}}};
  bus.busyBytes = 100;
  FakePacer pacer;
  pacer.stopAt = 10200;  // during the second round's conversion

  const Outcome run = RunOwtool(bus, pacer, Command::Read, false, 10000u);

  EXPECT_EQ(run.out, Line(kB20, "DS18B20", "25.06"));
  EXPECT_EQ(run.err, "owtool: " + RomText(kS20) + " (DS18S20): scratchpad reads all zero (is the line held low?)\n");
  EXPECT_EQ(run.status, ExitBadReading);
  EXPECT_TRUE(bus.closed);
}

TEST(Session, TextRoundsOfAWatchAreSeparatedByABlankLine) {
  FakeBus bus;
  bus.devices = {{kS20, DS18S20Pad(-13, 10)}};
  FakePacer pacer;
  pacer.stopAt = 3500;

  const Outcome run = RunOwtool(bus, pacer, Command::Read, false, 2000u);

  const std::string round = Line(kS20, "DS18S20", "-6.88");
  EXPECT_EQ(run.out, round + "\n" + round);
  EXPECT_EQ(run.status, ExitOk);
}

}  // namespace
}  // namespace owtool
