// The rounds and the session over a bus faked at the level of the driver's
// calls, on a virtual clock: nothing here sleeps.
#include "session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bus_ops.h"
#include "exit_codes.h"
#include "fake_bus.h"
#include "names.h"
#include "sealed_bytes.h"
#include "sensor_reads.h"
#include "thermometer_bus.h"
#include "terminal_sinks.h"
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

using onewire::testing::FakeBus;
using onewire::testing::FakeDevice;
using onewire::testing::FakePacer;

// Sensors remembered between runs, in memory.
class FakeMemory final : public SensorMemory {
 public:
  std::vector<onewire::RomCode> sensors;
  std::set<onewire::RomCode> parasites;
  int remembered = 0;  // Remember calls
  std::string recallProblem;  // what Recall says, when it fails
  std::string Recall(RememberedSensors* out) override {
    *out = recallProblem.empty() ? RememberedSensors{sensors, parasites} : RememberedSensors{};
    return recallProblem;
  }
  std::string Remember(const RememberedSensors& found) override {
    ++remembered;
    sensors = found.sensors;
    parasites = found.parasites;
    return "";
  }
};

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

struct Invocation {
  RoundKind rounds = RoundKind::Read;
  ConfigureRequest configure = {};
  bool json = false;
  std::optional<std::uint32_t> watchMs;
  std::vector<onewire::RomCode> chosen;           // --sensor
  std::vector<onewire::RomCode> remembered = {};  // from earlier runs
  bool forceParasite = false;                     // --parasite
};

// Timestamps in UTC, so that the documents below read the same anywhere.
class SessionTest : public ::testing::Test {
 protected:
  Outcome Owtool(FakeBus& bus, FakePacer& pacer, const Invocation& run) {
    SessionPlan plan;
    plan.port = "/dev/ttyUSB0";
    plan.rounds = run.rounds;
    plan.watchMs = run.watchMs;
    plan.forceParasite = run.forceParasite;
    plan.configure = run.configure;
    Presentation how;
    how.timestamps = run.watchMs.has_value() && !run.json;
    std::ostringstream out;
    std::ostringstream err;
    memory.sensors = run.remembered;
    memory.parasites.clear();
    const auto sink = MakeTerminalSink(run.json, how, out, err);
    const int status = RunSession(plan, run.chosen, bus, pacer, memory, *sink);
    return {status, out.str(), err.str()};
  }

  testing::ScopedTimeZone zone_{"UTC0"};
  FakeMemory memory;
};

const onewire::RomCode kB20 = Rom(0x28, 0x0000F6E5D4C3B2A1);
const onewire::RomCode kS20 = Rom(0x10, 0x000008020800A0B0);
const onewire::RomCode kB20b = Rom(0x28, 0x0000000000000777);
const onewire::RomCode kSerial = Rom(0x01, 0x0000123456789ABC);

std::string Line(const onewire::RomCode& rom, const char* family, const std::string& celsius) {
  return onewire::RomText(rom) + "  " + family + "  " + std::string(8 - celsius.size(), ' ') + celsius + kDegrees +
         "\n";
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
  EXPECT_EQ(bus.matched, (std::vector<onewire::RomCode>{kB20, kS20}));
  EXPECT_TRUE(bus.closed);
}

// Parasite-powered sensors: asked for once the search has listed them, never
// polled, and given their conversion with the line idle, one at a time when
// there are several; a powered sensor beside them still reads.
TEST_F(SessionTest, ParasitePoweredSensorsConvertOnAnIdleLine) {
  const struct {
    const char* what;
    std::vector<bool> parasite;  // per sensor: kB20, kB20b, kS20
    bool forced;                 // --parasite
    int convertedAlone;          // conversions by Match ROM
    std::uint64_t waitedAtLeastMs;
  } cases[] = {
      {"all powered: one conversion, polled", {false, false, false}, false, 0, 0},
      {"one parasite part: one conversion, the line idle", {false, true, false}, false, 0, 825},
      // The powered part is started by its code too, so that Skip ROM starts no parasite part.
      {"two parasite parts: each alone", {true, true, false}, false, 3, 3 * 825},
      {"forced: each alone", {false, false, false}, true, 3, 3 * 825},
  };
  for (const auto& c : cases) {
    FakePacer pacer;
    FakeBus bus;
    bus.timeline = &pacer;
    bus.devices = {{kB20, DS18B20Pad(401)}, {kB20b, DS18B20Pad(-162)}, {kS20, DS18S20Pad(51, 7)}};
    for (std::size_t i = 0; i < bus.devices.size(); ++i) {
      bus.devices[i].parasite = c.parasite[i];
      bus.devices[i].poweredUp = true;  // only a conversion that completes ends it
    }
    Invocation run;
    run.forceParasite = c.forced;

    const Outcome outcome = Owtool(bus, pacer, run);

    EXPECT_EQ(outcome.status, ExitOk) << c.what << "\n" << outcome.err;
    EXPECT_EQ(outcome.out, Line(kB20, "DS18B20", "25.0625") + Line(kB20b, "DS18B20", "-10.125") +
                               Line(kS20, "DS18S20", "25.3125"))
        << c.what;
    for (const FakeDevice& device : bus.devices) EXPECT_EQ(device.conversionsLost, 0) << c.what;
    EXPECT_EQ(static_cast<int>(bus.convertedAlone.size()), c.convertedAlone) << c.what;
    EXPECT_GE(pacer.slept, c.waitedAtLeastMs) << c.what;
    const bool anyParasite = c.parasite[0] || c.parasite[1] || c.parasite[2];
    EXPECT_EQ(bus.conversionPolls == 0, anyParasite || c.forced) << c.what << ": never poll beside a parasite part";
    EXPECT_EQ(memory.parasites.size(), static_cast<std::size_t>(anyParasite ? std::count(c.parasite.begin(),
                                                                                          c.parasite.end(), true)
                                                                            : 0))
        << c.what;
  }
}

// What a read that ignored a parasite part would get: a conversion cut
// short by the polls, and the power-on value after it.
TEST_F(SessionTest, AParasitePartThatIsPolledLosesItsConversion) {
  FakePacer pacer;
  FakeBus bus;
  bus.timeline = &pacer;
  bus.devices = {{kB20, DS18B20Pad(401)}};
  bus.devices[0].parasite = true;
  bus.devices[0].poweredUp = true;
  onewire::BusFault fault;
  ASSERT_FALSE(thermometer::StartConversion(bus, std::nullopt));
  EXPECT_EQ(thermometer::WaitForConversion(bus, pacer, 1000, &fault), thermometer::ConversionEnd::Done);
  EXPECT_EQ(pacer.slept, 0u) << "a parasite part cannot hold the slots low: the first poll reads done";
  EXPECT_EQ(thermometer::ReadScratchpad(bus, kB20).pad, DS18B20PowerOnPad());
  EXPECT_EQ(bus.devices[0].conversionsLost, 1);
}

// configure writes what it is told, keeps the rest, reads it back, and
// touches the EEPROM only with --save; a part that does not take it fails.
TEST_F(SessionTest, ConfigureWritesReadsBackAndSavesOnlyWhenAsked) {
  const struct {
    const char* what;
    ConfigureRequest request;
    bool fixedResolution;
    int status;
    const char* shown;  // the line of the first sensor, nullptr when it failed
    int eepromWrites;
  } cases[] = {
      {"resolution only", {9, std::nullopt, false}, false, ExitOk,
       "9 bits, alarms 70..75 \xC2\xB0" "C, not saved (lost at power-off; --save keeps it)", 0},
      {"alarms only, saved", {std::nullopt, ds18x20::AlarmLimits{-10, 30}, true}, false, ExitOk,
       "12 bits, alarms -10..30 \xC2\xB0" "C, saved", 1},
      {"a part fixed at 12 bits", {10, std::nullopt, true}, true, ExitNotTaken, nullptr, 0},
      {"resolution and alarms", {10, ds18x20::AlarmLimits{1, 2}, false}, false, ExitOk,
       "10 bits, alarms 1..2 \xC2\xB0" "C, not saved (lost at power-off; --save keeps it)", 0},
  };
  for (const auto& c : cases) {
    FakePacer pacer;
    FakeBus bus;
    bus.timeline = &pacer;
    bus.devices = {{kB20, DS18B20Pad(401)}, {kS20, DS18S20Pad(51, 7)}};
    bus.devices[0].fixedResolution = c.fixedResolution;
    bus.devices[0].parasite = true;
    Invocation run;
    run.rounds = RoundKind::Configure;
    run.configure = c.request;

    const Outcome outcome = Owtool(bus, pacer, run);

    EXPECT_EQ(outcome.status, c.status) << c.what << "\n" << outcome.err;
    if (c.shown != nullptr) {
      EXPECT_EQ(outcome.out.rfind(onewire::RomText(kB20) + "  DS18B20  " + c.shown + "\n", 0), 0u)
          << c.what << "\n" << outcome.out;
    } else {
      EXPECT_NE(outcome.err.find("did not take what was written"), std::string::npos) << c.what << outcome.err;
    }
    EXPECT_EQ(bus.devices[0].eepromWrites, c.eepromWrites) << c.what;
    EXPECT_EQ(bus.devices[0].eepromLost, 0) << c.what << ": the copy got its idle line";
    // TH and TL that were not asked for keep their values.
    EXPECT_EQ(bus.devices[1].pad[2], c.request.alarms ? c.request.alarms->high : 0x4B) << c.what;
    // A DS18S20 has no resolution to set: with nothing else asked, it is left alone, and said so.
    EXPECT_EQ(outcome.err.find(onewire::RomText(kS20) + " left as it is: a DS18S20 converts at one resolution only") !=
                  std::string::npos,
              c.request.resolutionBits && !c.request.alarms)
        << c.what << outcome.err;
    // With alarms too, they are written, and the resolution's omission is said all the same.
    EXPECT_EQ(outcome.err.find(onewire::RomText(kS20) +
                               ": its resolution left as it is: a DS18S20 converts at one resolution only") !=
                  std::string::npos,
              c.request.resolutionBits && c.request.alarms && !c.fixedResolution)
        << c.what << outcome.err;
    EXPECT_EQ(bus.convertCommands, 0) << c.what << ": configure converts nothing";
  }
}

TEST_F(SessionTest, AlarmsListsTheSensorsBeyondTheirLimits) {
  FakeBus bus;
  // TH 75, TL 70: 25.0625 is below TL, 71.5 within, 75 at TH.
  bus.devices = {{kB20, DS18B20Pad(401)}, {kB20b, DS18B20Pad(71 * 16 + 8)}, {kS20, DS18S20Pad(150, 12)}};
  FakePacer pacer;
  Invocation run;
  run.rounds = RoundKind::Alarms;

  const Outcome outcome = Owtool(bus, pacer, run);

  EXPECT_EQ(outcome.status, ExitAlarm);
  const std::string limits = "  alarm: limits 70..75 \xC2\xB0" "C\n";
  EXPECT_EQ(outcome.out, Line(kB20, "DS18B20", "25.0625").substr(0, Line(kB20, "DS18B20", "25.0625").size() - 1) +
                             limits + Line(kS20, "DS18S20", "75.0").substr(0, Line(kS20, "DS18S20", "75.0").size() - 1) +
                             limits);

  FakeBus calm;
  calm.devices = {{kB20b, DS18B20Pad(71 * 16 + 8)}};
  FakePacer later;
  const Outcome quiet = Owtool(calm, later, run);
  EXPECT_EQ(quiet.status, ExitOk);
  EXPECT_EQ(quiet.out, "");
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
      // Half the conversion time (375 ms at 12 bits), then pauses doubling from 5 ms.
      {"three polls busy", 3, 0, 4, 375 + 5 + 10, false},
      // A lost echo is "not done yet", never a failed read.
      {"three echoes lost", 0, 3, 4, 375 + 5 + 10, false},
      // Never done: 375, 5, 10, 20, then 40 ms pauses to the bound of 750 ms
      // and the margin (the last one shortened to end at it), then read anyway.
      {"never done", -1, 0, 1 + 4 + 14 + 1, 750 + thermometer::kConversionMarginMs, true},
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

  // The first round waits for 12 bits, the next for the 9 the sensor
  // reported: their waits end at their bounds, 1000 ms into the first round
  // and 344 ms into the second (which starts at 1000 ms), and nothing polls
  // after that until the next period begins at 2000 ms.
  std::vector<std::uint64_t> ends;
  std::uint64_t at = 0;
  for (std::uint64_t slept : pacer.sleeps) ends.push_back(at += slept);
  const std::uint64_t secondBound =
      1000 + ds18x20::ConversionTimeMs(ds18x20::Layout::Sixteenth, 9) + thermometer::kConversionMarginMs;
  EXPECT_EQ(std::count(ends.begin(), ends.end(), 750 + thermometer::kConversionMarginMs), 2)
      << "the wait, then the period";
  const auto second = std::find(ends.begin(), ends.end(), secondBound);
  ASSERT_NE(second, ends.end());
  ASSERT_NE(second + 1, ends.end());
  EXPECT_EQ(*(second + 1), 2000u);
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
      // The power-on value after a conversion of ours: it lost its power. That sensor alone converts again.
      {"power lost once", {kB20b, DS18B20Pad(-162), 1, 0, 0}, ExitOk, "-10.125", "", 3},
      {"power lost every time", {kB20b, DS18B20Pad(-162), 9, 0, 0}, ExitBadReading, nullptr,
       "the sensor lost power during its conversion (5 attempts)", 2 * kReadAttempts - 1},
      {"a real 85 degrees", {kB20b, DS18B20Pad(0x0550), 0, 0, 0}, ExitOk, "85.0", "", 1},
  };
  for (const auto& c : cases) {
    FakeBus bus;
    bus.devices = {{kB20, DS18B20Pad(401)}, c.sensor};
    FakePacer pacer;

    const Outcome run = Owtool(bus, pacer, {});

    const onewire::RomCode& rom = c.sensor.rom;
    const char* family = rom[0] == 0x10 ? "DS18S20" : "DS18B20";
    EXPECT_EQ(run.status, c.status) << c.what;
    EXPECT_EQ(run.out, Line(kB20, "DS18B20", "25.0625") + (c.shown ? Line(rom, family, c.shown) : "")) << c.what;
    EXPECT_EQ(run.err, c.shown ? "" : "owtool: " + onewire::RomText(rom) + " (" + family + "): " + c.message + "\n")
        << c.what;
    EXPECT_EQ(std::count(bus.matched.begin(), bus.matched.end(), rom), c.matches) << c.what;
    EXPECT_EQ(run.out.find("85.0") != std::string::npos, std::string(c.what) == "a real 85 degrees") << c.what;
  }
}

// Keeps every report the session hands on.
class RecordingSink final : public RoundSink {
 public:
  std::vector<RoundReport> rounds;
  void PortWouldNotOpen(const std::string&, std::int32_t, int) override { ADD_FAILURE() << "the port did not open"; }
  void Round(const RoundReport& report) override { rounds.push_back(report); }
};

// Why a read failed travels with the reading as a kind, set where the
// failure was met: in the sensor's bytes, or on the bus.
TEST(SensorReads, AFailedReadCarriesItsKind) {
  const struct {
    const char* what;
    FakeDevice sensor;
    void (*arrange)(FakeBus&, FakePacer&);
    ReadFault fault;
  } cases[] = {
      {"damaged every time", {kS20, DS18S20Pad(51, 7), 0, 5, 0}, nullptr, ReadFault::Crc},
      {"all zero", {kS20, Scratchpad{}, 0, 0, 0}, nullptr, ReadFault::AllZero},
      {"power lost every time", {kB20b, DS18B20Pad(-162), 9, 0, 0}, nullptr, ReadFault::PowerLost},
      {"a slot lost every time", {kS20, DS18S20Pad(51, 7), 0, 0, 5}, nullptr, ReadFault::Bus},
      {"not on the bus", {kB20b, DS18B20Pad(-162), 0, 0, 0},
       [](FakeBus& bus, FakePacer&) { bus.devices = {{kB20, DS18B20Pad(401)}}; }, ReadFault::NoAnswer},
      // The adapter answers the conversion's reset, then no more.
      {"an adapter that falls silent", {kS20, DS18S20Pad(51, 7), 0, 0, 0},
       [](FakeBus& bus, FakePacer& pacer) {
         bus.busyBytes = 1;
         pacer.afterSleep = [&bus](std::uint64_t) { bus.resetError = ErrNoEcho; };
       },
       ReadFault::Bus},
      // The port goes while the sensor converts again after its power-on value.
      {"a port pulled mid-read", {kB20b, DS18B20Pad(-162), 1, 0, 0},
       [](FakeBus& bus, FakePacer& pacer) {
         bus.busyBytes = 1;
         pacer.afterSleep = [&bus](std::uint64_t) { bus.portGone = bus.convertCommands == 2; };
       },
       ReadFault::Port},
  };
  for (const auto& c : cases) {
    FakeBus bus;
    bus.devices = {c.sensor};
    FakePacer pacer;
    if (c.arrange != nullptr) c.arrange(bus, pacer);
    SessionPlan plan;
    plan.rounds = RoundKind::Read;
    FakeMemory memory;
    RecordingSink sink;

    RunSession(plan, {c.sensor.rom}, bus, pacer, memory, sink);

    ASSERT_EQ(sink.rounds.size(), 1u) << c.what;
    ASSERT_EQ(sink.rounds[0].sensors.size(), 1u) << c.what;
    const SensorReading& reading = sink.rounds[0].sensors[0];
    EXPECT_FALSE(reading.celsius) << c.what;
    EXPECT_EQ(reading.fault, c.fault) << c.what << ": " << reading.error;
  }
}

TEST_F(SessionTest, APowerLossConvertsThatSensorAloneAgain) {
  FakeBus bus;
  bus.devices = {{kB20, DS18B20Pad(401)}, {kB20b, DS18B20Pad(-162), 1}};
  FakePacer pacer;

  Owtool(bus, pacer, {});

  EXPECT_EQ(bus.convertCommands, 2);
  EXPECT_EQ(bus.convertedAlone, std::vector<onewire::RomCode>{kB20b});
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
    for (RoundKind rounds : {RoundKind::Scan, RoundKind::Read}) {
      FakeBus bus;
      if (c.resetError) {
        bus.devices = {{kB20, DS18B20Pad(401)}};
        bus.resetError = c.resetError;
      }
      FakePacer pacer;
      Invocation run;
      run.rounds = rounds;

      const Outcome outcome = Owtool(bus, pacer, run);

      EXPECT_EQ(outcome.status, c.status) << c.message;
      EXPECT_EQ(outcome.err, c.message);
      EXPECT_EQ(outcome.out, "");
      EXPECT_EQ(bus.convertCommands, 0);
      EXPECT_EQ(bus.resets, c.resets) << c.message;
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
    bus.resetFaults = onewire::kResetAttempts - 1;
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
    run.rounds = RoundKind::Scan;

    const Outcome outcome = Owtool(bus, pacer, run);

    EXPECT_EQ(outcome.out, onewire::RomText(kS20) + "  DS18S20\n" + onewire::RomText(kSerial) + "  DS2401\n" +
                               onewire::RomText(kB20) + "  DS18B20\n")
        << c.what;
    EXPECT_EQ(outcome.status, ExitOk) << c.what;
    EXPECT_EQ(outcome.err, "") << c.what;
    EXPECT_TRUE(bus.closed) << c.what;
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
      {true, onewire::kSearchStepAttempts - 1, "", 1},
      {false, onewire::kSearchStepAttempts - 1, "", 1},
      // A step that keeps failing starts the search over, which gets past it.
      {true, onewire::kSearchStepAttempts + 2, "", 2},
      {true, 1000, "owtool: the ROM search failed: a time slot went unanswered\n", onewire::kSearchPasses},
      {false, 1000, "owtool: the ROM search read a damaged code after 1 device; the list may be incomplete\n",
       onewire::kSearchPasses},
  };
  for (const auto& c : cases) {
    for (RoundKind rounds : {RoundKind::Scan, RoundKind::Read}) {
      FakeBus bus;
      bus.devices = {{kB20, DS18B20Pad(401)}, {kS20, DS18S20Pad(51, 7)}, {kSerial, {}}};
      (c.stepFails ? bus.searchFailsAtStep : bus.searchDamagedAtStep) = 1;
      bus.searchFaults = c.faults;
      FakePacer pacer;
      Invocation run;
      run.rounds = rounds;

      const Outcome outcome = Owtool(bus, pacer, run);

      const bool complete = c.message[0] == '\0';
      EXPECT_EQ(outcome.status, complete ? ExitOk : ExitBusFailure) << c.message;
      EXPECT_EQ(outcome.err, c.message);
      const std::string found =
          rounds == RoundKind::Scan ? onewire::RomText(kB20) + "  DS18B20\n" : Line(kB20, "DS18B20", "25.0625");
      const std::string rest = rounds == RoundKind::Scan
                                   ? onewire::RomText(kS20) + "  DS18S20\n" + onewire::RomText(kSerial) + "  DS2401\n"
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
  EXPECT_EQ(memory.sensors, (std::vector<onewire::RomCode>{kB20, kS20}));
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
  EXPECT_EQ(memory.sensors, (std::vector<onewire::RomCode>{kB20, kS20}));
  run.remembered = {kB20, kS20};
  memory.remembered = 0;
  Owtool(bus, pacer, run);
  EXPECT_EQ(memory.remembered, 0);
  run.chosen = {kB20};  // --sensor remembers nothing
  Owtool(bus, pacer, run);
  EXPECT_EQ(memory.remembered, 0);
}

// A memory that cannot be read costs the remembered sensors, not the read:
// the warning comes once, with the first round, and what the read finds is
// kept as ever.
TEST_F(SessionTest, AMemoryThatCannotBeReadIsAWarningOnce) {
  FakeBus bus;
  bus.devices = {{kB20, DS18B20Pad(401)}};
  FakePacer pacer;
  memory.recallProblem = "cannot read the memory file /c/m: it is a FIFO, not a regular file";
  Invocation run;
  run.remembered = {kS20};
  run.watchMs = 1000;
  pacer.stopAt = 2500;  // rounds at 0, 1 and 2 s

  const Outcome outcome = Owtool(bus, pacer, run);

  EXPECT_EQ(Count(outcome.err, "owtool: warning: cannot recall the sensors found before: cannot read the memory "
                               "file /c/m: it is a FIFO, not a regular file\n"),
            1u)
      << outcome.err;
  EXPECT_EQ(Count(outcome.out, onewire::RomText(kB20) + "  DS18B20"), 3u) << outcome.out;
  EXPECT_EQ(std::count(bus.matched.begin(), bus.matched.end(), kS20), 0) << "nothing was recalled";
  EXPECT_EQ(memory.sensors, std::vector<onewire::RomCode>{kB20});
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
  EXPECT_EQ(outcome.err, "owtool: " + onewire::RomText(kB20b) +
                             " (DS18B20): the sensor did not answer (is it still on the bus?) (5 attempts)\n");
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
  const std::string rest = "+00:00\",\"port\":\"/dev/ttyUSB0\",\"sensors\":[{\"rom\":\"" + onewire::RomText(kB20) +
                           "\",\"name\":null,\"family\":\"DS18B20\",\"celsius\":25.0625,\"resolution\":12,"
                           "\"alarm_low\":70,\"alarm_high\":75,\"parasite\":false}]}\n";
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

  EXPECT_EQ(Count(outcome.out, "sensor gone: " + onewire::RomText(kS20) + " (DS18S20)\n"), 1u) << outcome.out;
  EXPECT_EQ(Count(outcome.out, "sensor appeared: " + onewire::RomText(kB20b) + " (DS18B20)\n"), 1u) << outcome.out;
  EXPECT_EQ(Count(outcome.out, "sensor "), 2u) << outcome.out;
  // Found by the search ten minutes after the last, and read from then on.
  EXPECT_NE(outcome.out.find("2023-11-14 22:24:50  sensor appeared"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("2023-11-14 22:24:50  " + Line(kB20b, "DS18B20", "-10.125")), std::string::npos);
  // The first search, the one after the sensor stopped answering, and the scheduled one.
  EXPECT_EQ(bus.searches, 3);
  // The failed round names the sensor; the rounds after it no longer read it.
  EXPECT_EQ(Count(outcome.err, onewire::RomText(kS20)), 1u) << outcome.err;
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

// An adapter that gave no echo all round (a DS2480B that the probe at open
// took for a passive adapter while its answers were late): the port is opened
// again before the next round, and the driver finds out afresh what is
// behind it. No port was lost.
TEST_F(SessionTest, WatchOpensThePortAgainAfterARoundWithoutEcho) {
  FakeBus bus;
  bus.devices = {{kB20, DS18B20Pad(401)}};
  bus.echolessOpens = 2;
  FakePacer pacer;
  pacer.stopAt = 14'000;
  Invocation run;
  run.watchMs = 5'000;

  const Outcome outcome = Owtool(bus, pacer, run);

  // Rounds at 0 and 5 s find no echo, each followed by an open; the third reads.
  EXPECT_EQ(bus.opens, 3);
  EXPECT_EQ(Count(outcome.err, "no echo from the adapter"), 2u) << outcome.err;
  EXPECT_EQ(Count(outcome.out, "port lost"), 0u) << outcome.out;
  EXPECT_NE(outcome.out.find("2023-11-14 22:13:30  " + Line(kB20, "DS18B20", "25.0625")), std::string::npos)
      << outcome.out;
  EXPECT_TRUE(bus.closed);
}

TEST_F(SessionTest, AStopInsideARoundDropsThatRoundAndKeepsTheLastStatus) {
  FakeBus bus;
  bus.devices = {{kB20, DS18B20Pad(401)}, {kS20, Scratchpad{}}};
  bus.busyBytes = 10;  // done after 650 ms of pauses
  FakePacer pacer;
  pacer.stopAt = 10200;  // during the second round's conversion
  Invocation run;
  run.watchMs = 10000;

  const Outcome outcome = Owtool(bus, pacer, run);

  EXPECT_EQ(outcome.out, "2023-11-14 22:13:20  " + Line(kB20, "DS18B20", "25.0625"));
  EXPECT_EQ(outcome.err, "owtool: " + onewire::RomText(kS20) +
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
  onewire::SensorNames names;
  ASSERT_EQ(names.Add(kB20, "kitchen"), "");
  ASSERT_EQ(names.Add(kSerial, "door"), "");
  const struct {
    std::vector<std::string> values;
    std::vector<onewire::RomCode> sensors;
    const char* error;  // a part of it
  } cases[] = {
      {{onewire::RomText(kS20)}, {kS20}, ""},
      {{"kitchen", onewire::RomText(kS20), "KITCHEN"}, {}, "'KITCHEN' is neither a ROM code"},
      {{"kitchen", onewire::RomText(kS20), onewire::RomText(kB20)}, {kB20, kS20}, ""},
      {{"28.A1B2C3D4E5F6"}, {kB20}, ""},
      {{"28-f6e5d4c3b2a1"}, {kB20}, ""},
      {{"door"}, {}, "'door' is a DS2401, not a DS18x20 temperature sensor"},
      {{"28A1B2C3D4E5F600"}, {}, "is neither a ROM code"},  // the CRC byte does not hold
  };
  for (const auto& c : cases) {
    std::vector<onewire::RomCode> sensors;
    const std::string error = onewire::ResolveSensors(c.values, names, &sensors);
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
