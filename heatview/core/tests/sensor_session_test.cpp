// The worker's bus decisions over a faked bus on a virtual clock: which
// sensor is read and how, why there is no reading, the power-on value, the
// reopen and the search schedule. Nothing here sleeps.
#include "core/sensor_session.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstddef>
#include <string>
#include <vector>

#include "fake_bus.h"
#include "sealed_bytes.h"

namespace heatview {
namespace {

using ds18x20::testing::DS18B20Pad;
using ds18x20::testing::DS18S20Pad;
using ds18x20::testing::Rom;
using onewire::testing::FakeBus;
using onewire::testing::FakeDevice;
using onewire::testing::FakePacer;

constexpr std::uint64_t CycleMs = 800;

FakeDevice DS18B20(std::uint64_t serial, double celsius) {
  return FakeDevice{Rom(0x28, serial), DS18B20Pad(static_cast<std::int16_t>(celsius * 16))};
}

FakeDevice DS18S20(std::uint64_t serial, std::int16_t raw, std::uint8_t countRemain) {
  return FakeDevice{Rom(0x10, serial), DS18S20Pad(raw, countRemain)};
}

// A session on the fake bus, opened at the start, one cycle per CycleMs.
struct Rig {
  FakeBus bus;
  FakePacer pacer;
  std::optional<onewire::RomCode> sensor;
  std::unique_ptr<SensorSession> session;
  std::string openProblem;

  void Start(const std::string& port = "/dev/ttyUSB0") {
    session = std::make_unique<SensorSession>(bus, pacer, SessionSettings{port, sensor});
    openProblem = session->OpenAtStart();
  }
  CycleReport Cycle() {
    const CycleReport report = session->Cycle();
    pacer.now += CycleMs;
    return report;
  }
};

struct CauseCase {
  const char* name;
  std::function<void(Rig&)> arrange;
  Cause cause;
  const char* said;  // a part of what the tooltip says
};

TEST(SensorSession, SaysWhyThereIsNoReading) {
  const CauseCase cases[] = {
      {"port missing",
       [](Rig& rig) {
         rig.bus.openFails = true;
         rig.bus.openErrno = ENOENT;
       },
       Cause::PortNotOpen, "Check the name"},
      {"port not allowed",
       [](Rig& rig) {
         rig.bus.openFails = true;
         rig.bus.openErrno = EACCES;
       },
       Cause::PortNotOpen, "dialout"},
      {"adapter silent", [](Rig& rig) { rig.bus.resetError = ErrNoEcho; }, Cause::NoAdapter, "No adapter answers"},
      {"empty bus", [](Rig&) {}, Cause::NoSensor, "No sensor answers"},
      {"two sensors",
       [](Rig& rig) {
         rig.bus.devices = {DS18B20(1, 15.125), DS18B20(2, 22.75)};
       },
       Cause::SeveralSensors, "name one"},
      {"no thermometer",
       [](Rig& rig) {
         rig.bus.devices = {FakeDevice{Rom(0x01, 7), {}}};
       },
       Cause::NotAThermometer, "no DS18B20"},
      {"damaged every time",
       [](Rig& rig) {
         rig.bus.devices = {DS18B20(1, 21.5)};
         rig.bus.devices[0].damagedReads = 1000;
       },
       Cause::BadReadings, "fail their check"},
      {"named sensor away",
       [](Rig& rig) {
         rig.bus.devices = {DS18B20(1, 21.5)};
         rig.sensor = DS18B20(9, 0).rom;
       },
       Cause::NoSensor, "does not answer"},
  };
  for (const CauseCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.arrange(rig);
    rig.Start();
    for (int cycle = 0; cycle < 3; ++cycle) {
      const CycleReport report = rig.Cycle();
      EXPECT_EQ(report.Value, NoReading);
      EXPECT_EQ(report.Why, c.cause);
      EXPECT_NE(rig.session->Describe(report.Why).find(c.said), std::string::npos)
          << rig.session->Describe(report.Why);
    }
    EXPECT_EQ(rig.openProblem.empty(), c.cause != Cause::PortNotOpen) << rig.openProblem;
  }
}

TEST(SensorSession, PortThatWillNotOpenIsNamedWithItsFix) {
  Rig rig;
  rig.bus.openFails = true;
  rig.bus.openErrno = EACCES;
  rig.Start("/dev/ttyUSB3");
  EXPECT_EQ(rig.openProblem.rfind("heatview: cannot open /dev/ttyUSB3: ", 0), 0u) << rig.openProblem;
  EXPECT_NE(rig.openProblem.find("sudo usermod -aG dialout"), std::string::npos) << rig.openProblem;
  EXPECT_EQ(rig.openProblem.find('\n'), std::string::npos);
}

// The driver refused WIRELINK_ADAPTER's value: the variable and the values
// it takes, at the start and in the tooltip.
TEST(SensorSession, AnUnknownAdapterVariableIsNamed) {
  setenv("WIRELINK_ADAPTER", "garbage", 1);
  Rig rig;
  rig.bus.openFails = true;
  rig.bus.openDriverError = ErrAdapterSetting;
  rig.Start("/dev/ttyUSB3");
  EXPECT_EQ(rig.openProblem, "heatview: WIRELINK_ADAPTER=garbage: use auto, passive or ds2480b.");
  const CycleReport report = rig.Cycle();
  EXPECT_EQ(report.Why, Cause::PortNotOpen);
  EXPECT_NE(rig.session->Describe(report.Why).find("WIRELINK_ADAPTER=garbage: use auto, passive or ds2480b"),
            std::string::npos);
  unsetenv("WIRELINK_ADAPTER");
}

TEST(SensorSession, ReadsTheOneSensorBySkipRom) {
  Rig rig;
  rig.bus.devices = {DS18B20(1, -10.125)};
  rig.Start();
  for (int cycle = 0; cycle < 5; ++cycle) {
    const CycleReport report = rig.Cycle();
    EXPECT_EQ(report.Why, Cause::None);
    EXPECT_EQ(report.Value, -10.125);
    EXPECT_FALSE(report.Afresh);
  }
  EXPECT_TRUE(rig.bus.matched.empty());
  EXPECT_EQ(rig.bus.searches, 1);
}

TEST(SensorSession, NamedSensorIsReadByMatchRomAmongSeveral) {
  Rig rig;
  rig.bus.devices = {DS18B20(1, 15.125), DS18B20(2, 22.75)};
  rig.sensor = rig.bus.devices[1].rom;
  rig.Start();
  for (int cycle = 0; cycle < 3; ++cycle) EXPECT_EQ(rig.Cycle().Value, 22.75);
  EXPECT_EQ(rig.bus.searches, 0);
  for (const onewire::RomCode& rom : rig.bus.matched) EXPECT_EQ(rom, rig.bus.devices[1].rom);
}

TEST(SensorSession, SeveralSensorsGiveNoNumberWithoutOne) {
  Rig rig;
  rig.bus.devices = {DS18B20(1, 15.125), DS18B20(2, 22.75)};
  rig.Start();
  for (int cycle = 0; cycle < 100; ++cycle) EXPECT_EQ(rig.Cycle().Value, NoReading);
}

TEST(SensorSession, SecondSensorAttachedWhileRunningStopsTheReadings) {
  // The wired-AND of these two scratchpads passes the CRC: Skip ROM would read 6.0.
  Rig rig;
  rig.bus.devices = {DS18B20(1, 15.125)};
  rig.Start();
  EXPECT_EQ(rig.Cycle().Value, 15.125);
  rig.bus.devices.push_back(DS18B20(2, 22.75));
  for (int cycle = 0; cycle < 5; ++cycle) {
    const CycleReport report = rig.Cycle();
    EXPECT_EQ(report.Value, NoReading);
    EXPECT_EQ(report.Why, Cause::SeveralSensors);
  }
  rig.bus.devices.pop_back();
  CycleReport back = rig.Cycle();
  EXPECT_EQ(back.Value, 15.125);
}

TEST(SensorSession, PowerOnValueIsNoReading) {
  // A DS18B20 carries a mark; a DS18S20's exact 85 is dropped once after a gap.
  Rig rig;
  rig.bus.devices = {DS18B20(1, 20.0)};
  rig.bus.devices[0].poweredUp = true;
  rig.Start();
  CycleReport first = rig.Cycle();
  EXPECT_EQ(first.Value, NoReading);
  EXPECT_EQ(first.Why, Cause::PowerOn);
  EXPECT_EQ(rig.Cycle().Value, 20.0);  // the conversion it started ended the power-on value

  Rig s20;
  s20.bus.devices = {DS18S20(1, 170, 12)};  // 85 - 0.25 + 4/16 = 85.0
  s20.Start();
  EXPECT_EQ(s20.Cycle().Why, Cause::PowerOn);
  // Its power-on value looks like a real 85.0: the next conversion confirms it.
  EXPECT_EQ(s20.Cycle().Why, Cause::Confirming);
  EXPECT_EQ(s20.Cycle().Value, 85.0);
  EXPECT_EQ(s20.Cycle().Value, 85.0);
  s20.bus.devices[0].damagedReads = 1;
  EXPECT_EQ(s20.Cycle().Value, NoReading);
  EXPECT_EQ(s20.Cycle().Why, Cause::PowerOn);  // the first after a failed read
  EXPECT_EQ(s20.Cycle().Why, Cause::Confirming);
  EXPECT_EQ(s20.Cycle().Value, 85.0);
}

TEST(SensorSession, LostPortIsOpenedAgainEveryFewSeconds) {
  Rig rig;
  rig.bus.devices = {DS18B20(1, 21.5)};
  rig.Start();
  EXPECT_EQ(rig.Cycle().Value, 21.5);
  rig.bus.portGone = true;
  rig.bus.reopenFailures = 2;
  const std::uint64_t lostAt = rig.pacer.now;
  const CycleReport lost = rig.Cycle();
  EXPECT_EQ(lost.Why, Cause::AdapterLost);
  EXPECT_NE(rig.session->Describe(lost.Why).find("Opening it again every 3 s"), std::string::npos);
  EXPECT_TRUE(rig.bus.closed);
  const int opensBefore = rig.bus.opens;

  // (time since the loss, opens made by then)
  std::vector<std::pair<std::uint64_t, int>> opens;
  CycleReport report;
  while (rig.pacer.now - lostAt < 10000) {
    const int before = rig.bus.opens;
    const std::uint64_t at = rig.pacer.now - lostAt;
    report = rig.Cycle();
    if (rig.bus.opens != before) opens.emplace_back(at, rig.bus.opens - opensBefore);
    if (report.Why == Cause::None) break;
    EXPECT_EQ(report.Why, Cause::AdapterLost);
  }
  // Tries at 3 s, 6 s (both fail) and 9 s, each on the first cycle due.
  ASSERT_EQ(opens.size(), 3u);
  for (std::size_t i = 0; i < opens.size(); ++i) {
    EXPECT_GE(opens[i].first, (i + 1) * ReopenEveryMs);
    EXPECT_LT(opens[i].first, (i + 1) * ReopenEveryMs + CycleMs);
  }
  EXPECT_EQ(report.Why, Cause::None);
  EXPECT_EQ(report.Value, 21.5);
  EXPECT_TRUE(report.Afresh);
  EXPECT_FALSE(rig.Cycle().Afresh);
}

// No echo on a port that is there (a DS2480B that the probe at open took for
// a passive adapter while its answers were late): opened again at once, so
// that the driver finds out afresh what is behind it.
TEST(SensorSession, NoEchoOpensThePortAgainAtOnce) {
  Rig rig;
  rig.bus.devices = {DS18B20(1, 21.5)};
  rig.bus.echolessOpens = 1;
  rig.Start();
  EXPECT_EQ(rig.Cycle().Why, Cause::NoAdapter);
  EXPECT_EQ(rig.bus.opens, 2);
  CycleReport report = rig.Cycle();
  if (report.Why == Cause::BadReadings) report = rig.Cycle();  // the power-on value after the new open
  EXPECT_EQ(report.Why, Cause::None);
  EXPECT_EQ(report.Value, 21.5);
  EXPECT_EQ(rig.bus.opens, 2);
}

TEST(SensorSession, SearchesAtTheStartAfterFailuresAndEveryMinute) {
  Rig rig;
  rig.bus.devices = {DS18B20(1, 21.5)};
  rig.Start();
  rig.Cycle();
  EXPECT_EQ(rig.bus.searches, 1);
  while (rig.pacer.now < SearchEveryMs) rig.Cycle();
  EXPECT_EQ(rig.bus.searches, 1);
  rig.Cycle();
  EXPECT_EQ(rig.bus.searches, 2);
  rig.bus.devices[0].damagedReads = 1;
  EXPECT_EQ(rig.Cycle().Why, Cause::BadReadings);
  EXPECT_EQ(rig.bus.searches, 3);
}

// A two-wire sensor converts on what the idle line gives it: from the
// Convert T to the next cycle's first call nothing is sent, whatever the
// cycle had to search for (a jump, a second sensor, one that went).
TEST(SensorSession, NothingIsSentWhileTheSensorConverts) {
  Rig rig;
  rig.bus.timeline = &rig.pacer;
  rig.bus.devices = {DS18B20(1, 21.5)};
  rig.bus.devices[0].parasite = true;
  rig.Start();
  for (int cycle = 0; cycle < 3; ++cycle) rig.Cycle();
  EXPECT_EQ(rig.Cycle().Value, 21.5);
  rig.bus.devices[0].pad = DS18B20(1, 30.0).pad;  // a jump: searched before it counts
  EXPECT_EQ(rig.Cycle().Value, 30.0);
  rig.bus.devices.push_back(DS18B20(2, 22.75));
  rig.bus.devices[1].parasite = true;
  EXPECT_EQ(rig.Cycle().Why, Cause::SeveralSensors);
  rig.bus.devices.pop_back();
  for (int cycle = 0; cycle < 3; ++cycle) rig.Cycle();
  EXPECT_EQ(rig.Cycle().Value, 30.0);
  EXPECT_EQ(rig.bus.devices[0].conversionsLost, 0);
}

TEST(SensorSession, AnotherSensorAloneStartsAfresh) {
  Rig rig;
  rig.bus.devices = {DS18B20(1, 21.5)};
  rig.Start();
  EXPECT_FALSE(rig.Cycle().Afresh);
  rig.bus.devices = {DS18B20(2, 30.0)};
  const CycleReport swapped = rig.Cycle();  // a jump: searched before it counts
  EXPECT_EQ(swapped.Value, 30.0);
  EXPECT_TRUE(swapped.Afresh);
}

}  // namespace
}  // namespace heatview
