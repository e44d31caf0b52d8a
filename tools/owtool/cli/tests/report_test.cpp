#include "report.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "round_builders.h"
#include "time_zone.h"

namespace owtool {
namespace {

const onewire::RomCode kB20 = {0x28, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x01};
const onewire::RomCode kS20 = {0x10, 0x0A, 0x00, 0x08, 0x02, 0x08, 0x00, 0x5C};
const onewire::RomCode kOdd = {0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x9B};
const onewire::RomCode kSerial = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
const std::time_t kNovember2023 = 1700000000;  // 2023-11-14T22:13:20Z
const char kC[] = " \xC2\xB0" "C";

// Local time is Central European (UTC+1 in November) for every test here,
// so that offsets and local clock times are checked, not assumed to be UTC.
class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    names_.Add(kB20, "kitchen");
    plain_.names = &names_;
  }

  testing::ScopedTimeZone zone_{"CET-1CEST,M3.5.0,M10.5.0/3"};
  onewire::SensorNames names_;
  Presentation plain_;  // names only
};

RoundReport Scan(std::vector<onewire::RomCode> devices) { return ScanRoundAt(kNovember2023, std::move(devices)); }

RoundReport Read(std::vector<SensorReading> sensors) { return ReadRoundAt(kNovember2023, std::move(sensors)); }

TEST(RomText, SixteenUppercaseDigitsFamilyFirst) {
  EXPECT_EQ(onewire::RomText(kB20), "28A1B2C3D4E5F601");
  EXPECT_EQ(onewire::RomText(kS20), "100A00080208005C");  // leading zeros of each byte kept
}

TEST_F(ReportTest, ScanListsEachCodeWithItsPartNameAndName) {
  EXPECT_EQ(FormatText(Scan({kB20, kSerial, kOdd}), plain_),
            "28A1B2C3D4E5F601  DS18B20  kitchen\n"
            "0102030405060708  DS2401\n"
            "7F0000000000009B  unknown\n");
  EXPECT_EQ(FormatText(Scan({}), plain_), "");
}

TEST_F(ReportTest, ReadShowsGoodReadingsInColumnsWithUnitAndName) {
  EXPECT_EQ(FormatText(Read({Reading(kB20, 23.5), Reading(kS20, std::nullopt, "scratchpad CRC mismatch"),
                             Reading({0x22, 1, 2, 3, 4, 5, 6, 7}, -10.125)}),
                       plain_),
            std::string("28A1B2C3D4E5F601  DS18B20      23.5") + kC + "  kitchen\n" +
                "2201020304050607  DS1822    -10.125" + kC + "\n");
}

TEST_F(ReportTest, WatchLinesStartWithTheLocalTime) {
  Presentation how = plain_;
  how.timestamps = true;
  RoundReport report = Read({Reading(kB20, 23.5)});
  report.events.push_back({EventKind::SensorAppeared, kS20, ""});
  EXPECT_EQ(FormatText(report, how), std::string("2023-11-14 23:13:20  sensor appeared: 100A00080208005C (DS18S20)\n") +
                                         "2023-11-14 23:13:20  28A1B2C3D4E5F601  DS18B20      23.5" + kC +
                                         "  kitchen\n");
}

TEST_F(ReportTest, FahrenheitInTextAndBothScalesInJson) {
  Presentation how = plain_;
  how.fahrenheit = true;
  const RoundReport report = Read({Reading(kB20, -10.125), Reading(kS20, 0.0625)});
  EXPECT_EQ(FormatText(report, how), std::string("28A1B2C3D4E5F601  DS18B20    13.775 \xC2\xB0" "F  kitchen\n") +
                                         "100A00080208005C  DS18S20   32.1125 \xC2\xB0" "F\n");
  const std::string json = FormatJson(report, how);
  EXPECT_NE(json.find("\"celsius\":-10.125,\"fahrenheit\":13.775,"), std::string::npos) << json;
  EXPECT_NE(json.find("\"celsius\":0.0625,\"fahrenheit\":32.1125,"), std::string::npos) << json;
}

TEST_F(ReportTest, ScanDocument) {
  RoundReport report = Scan({kB20, kOdd});
  EXPECT_EQ(FormatJson(report, plain_),
            "{\"time\":\"2023-11-14T23:13:20+01:00\",\"port\":\"/dev/ttyUSB0\",\"devices\":["
            "{\"rom\":\"28A1B2C3D4E5F601\",\"name\":\"kitchen\",\"family\":\"DS18B20\"},"
            "{\"rom\":\"7F0000000000009B\",\"name\":null,\"family\":null}]}\n");
  report = Scan({});
  report.error = "no echo from the adapter: is it connected?";
  EXPECT_EQ(FormatJson(report, plain_),
            "{\"time\":\"2023-11-14T23:13:20+01:00\",\"port\":\"/dev/ttyUSB0\",\"devices\":[],"
            "\"error\":\"no echo from the adapter: is it connected?\"}\n");
}

TEST_F(ReportTest, ReadDocumentKeepsFailedSensorsWithTheirError) {
  SensorReading fine = Reading(kB20, 25.0625);
  fine.resolutionBits = 11;
  fine.alarms = ds18x20::AlarmLimits{-10, 30};
  fine.parasite = true;
  EXPECT_EQ(FormatJson(Read({fine, Reading(kS20, std::nullopt, "scratchpad CRC mismatch")}), plain_),
            "{\"time\":\"2023-11-14T23:13:20+01:00\",\"port\":\"/dev/ttyUSB0\",\"sensors\":["
            "{\"rom\":\"28A1B2C3D4E5F601\",\"name\":\"kitchen\",\"family\":\"DS18B20\",\"celsius\":25.0625,"
            "\"resolution\":11,\"alarm_low\":-10,\"alarm_high\":30,\"parasite\":true},"
            "{\"rom\":\"100A00080208005C\",\"name\":null,\"family\":\"DS18S20\",\"celsius\":null,"
            "\"error\":\"scratchpad CRC mismatch\"}]}\n");
}

TEST_F(ReportTest, EventsAreDocumentsOfTheirOwnBeforeTheRound) {
  RoundReport report = Read({Reading(kS20, 21.0)});
  report.events.push_back({EventKind::SensorGone, kB20, ""});
  EXPECT_EQ(FormatJson(report, plain_),
            "{\"time\":\"2023-11-14T23:13:20+01:00\",\"port\":\"/dev/ttyUSB0\",\"event\":\"sensor gone\","
            "\"rom\":\"28A1B2C3D4E5F601\",\"name\":\"kitchen\",\"family\":\"DS18B20\"}\n"
            "{\"time\":\"2023-11-14T23:13:20+01:00\",\"port\":\"/dev/ttyUSB0\",\"sensors\":["
            "{\"rom\":\"100A00080208005C\",\"name\":null,\"family\":\"DS18S20\",\"celsius\":21,\"resolution\":12,"
            "\"parasite\":false}]}\n");
  RoundReport lost = Read({});
  lost.eventsOnly = true;
  lost.events.push_back({EventKind::PortLost, onewire::RomCode{}, "the serial port failed (was it unplugged?)"});
  EXPECT_EQ(FormatJson(lost, plain_),
            "{\"time\":\"2023-11-14T23:13:20+01:00\",\"port\":\"/dev/ttyUSB0\",\"event\":\"port lost\","
            "\"error\":\"the serial port failed (was it unplugged?)\"}\n");
  EXPECT_EQ(FormatText(lost, plain_), "port lost: the serial port failed (was it unplugged?)\n");
}

// The exact value the sensor sent: the shortest digits that read back as it.
TEST_F(ReportTest, NumbersAreTheExactReading) {
  const struct {
    double celsius;
    const char* json;
  } cases[] = {
      {85.0, "85"},         {0.5, "0.5"}, {-10.125, "-10.125"}, {25.0625, "25.0625"},
      {-0.0625, "-0.0625"}, {0.0, "0"},   {-55.0, "-55"},       {25.0 - 0.25 + 7.0 / 12.0, "25.333333333333332"},
  };
  for (const auto& c : cases) {
    const std::string json = FormatJson(Read({Reading(kS20, c.celsius)}), plain_);
    EXPECT_NE(json.find("\"celsius\":" + std::string(c.json) + ","), std::string::npos) << json;
  }
}

TEST_F(ReportTest, DiagnosticsNameTheFailedSensorAndTheRoundsFailure) {
  RoundReport report = Read({Reading(kB20, std::nullopt, "scratchpad CRC mismatch (3 attempts)"),
                             Reading(kS20, std::nullopt, "the sensor did not answer (is it still on the bus?)")});
  report.warnings.push_back("the conversion did not end within 1000 ms; the readings may be old");
  report.error = "the ROM search failed: a time slot went unanswered";
  EXPECT_EQ(Diagnostics(report, plain_),
            "owtool: warning: the conversion did not end within 1000 ms; the readings may be old\n"
            "owtool: 28A1B2C3D4E5F601 (DS18B20, kitchen): scratchpad CRC mismatch (3 attempts)\n"
            "owtool: 100A00080208005C (DS18S20): the sensor did not answer (is it still on the bus?)\n"
            "owtool: the ROM search failed: a time slot went unanswered\n");
  EXPECT_EQ(Diagnostics(Read({Reading(kB20, 23.5)}), plain_), "");
}

}  // namespace
}  // namespace owtool
