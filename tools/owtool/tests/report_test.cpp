#include "report.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "wirelink.h"

namespace owtool {
namespace {

const RomCode kB20 = {0x28, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x01};
const RomCode kS20 = {0x10, 0x0A, 0x00, 0x08, 0x02, 0x08, 0x00, 0x5C};
const RomCode kOdd = {0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x9B};
const RomCode kSerial = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
const std::time_t kNovember2023 = 1700000000;  // 2023-11-14T22:13:20Z

RoundReport Scan(std::vector<RomCode> devices) {
  RoundReport report;
  report.command = Command::Scan;
  report.port = "/dev/ttyUSB0";
  report.time = kNovember2023;
  report.devices = std::move(devices);
  return report;
}

RoundReport Read(std::vector<SensorReading> sensors) {
  RoundReport report;
  report.command = Command::Read;
  report.port = "/dev/ttyUSB0";
  report.time = kNovember2023;
  report.sensors = std::move(sensors);
  return report;
}

TEST(RomText, SixteenUppercaseDigitsFamilyFirst) {
  EXPECT_EQ(RomText(kB20), "28A1B2C3D4E5F601");
  EXPECT_EQ(RomText(kS20), "100A00080208005C");  // leading zeros of each byte kept
}

TEST(TextOutput, ScanListsEachCodeWithItsPartName) {
  EXPECT_EQ(FormatText(Scan({kB20, kSerial, kOdd})),
            "28A1B2C3D4E5F601  DS18B20\n"
            "0102030405060708  DS2401\n"
            "7F0000000000009B  unknown\n");
  EXPECT_EQ(FormatText(Scan({})), "");
}

TEST(TextOutput, ReadShowsGoodReadingsOnlyWithUnit) {
  EXPECT_EQ(FormatText(Read({{kB20, 23.5, ""}, {kS20, std::nullopt, "scratchpad CRC mismatch"},
                             {{0x22, 1, 2, 3, 4, 5, 6, 7}, -10.125, ""}})),
            "28A1B2C3D4E5F601  DS18B20  23.50 \xC2\xB0" "C\n"
            "2201020304050607  DS1822   -10.13 \xC2\xB0" "C\n");
}

TEST(TextOutput, TemperaturesRoundHalfAwayFromZeroToTwoDecimals) {
  const struct {
    double celsius;
    const char* shown;
  } cases[] = {
      {25.0625, "25.06"}, {23.125, "23.13"}, {-10.125, "-10.13"}, {0.375, "0.38"}, {85.0, "85.00"},
      {125.0, "125.00"},  {-55.0, "-55.00"}, {0.0, "0.00"},       {-0.0625, "-0.06"},
      {-0.004, "0.00"},   // no "-0.00"
      {25.0 - 0.25 + 7.0 / 12.0, "25.33"},
  };
  for (const auto& c : cases) {
    const std::string text = FormatText(Read({{kB20, c.celsius, ""}}));
    EXPECT_EQ(text, "28A1B2C3D4E5F601  DS18B20  " + std::string(c.shown) + " \xC2\xB0" "C\n") << c.celsius;
  }
}

TEST(JsonOutput, ScanDocument) {
  RoundReport report = Scan({kB20, kOdd});
  EXPECT_EQ(FormatJson(report),
            "{\"time\":\"2023-11-14T22:13:20Z\",\"port\":\"/dev/ttyUSB0\",\"devices\":["
            "{\"rom\":\"28A1B2C3D4E5F601\",\"family\":\"DS18B20\"},"
            "{\"rom\":\"7F0000000000009B\",\"family\":null}]}\n");
  report = Scan({});
  report.error = "no echo from the adapter: is it connected?";
  EXPECT_EQ(FormatJson(report),
            "{\"time\":\"2023-11-14T22:13:20Z\",\"port\":\"/dev/ttyUSB0\",\"devices\":[],"
            "\"error\":\"no echo from the adapter: is it connected?\"}\n");
}

TEST(JsonOutput, ReadDocumentKeepsFailedSensorsWithTheirError) {
  EXPECT_EQ(FormatJson(Read({{kB20, 25.0625, ""}, {kS20, std::nullopt, "scratchpad CRC mismatch"}})),
            "{\"time\":\"2023-11-14T22:13:20Z\",\"port\":\"/dev/ttyUSB0\",\"sensors\":["
            "{\"rom\":\"28A1B2C3D4E5F601\",\"family\":\"DS18B20\",\"celsius\":25.0625},"
            "{\"rom\":\"100A00080208005C\",\"family\":\"DS18S20\",\"celsius\":null,"
            "\"error\":\"scratchpad CRC mismatch\"}]}\n");
}

TEST(JsonOutput, NumbersCarryNoMoreDigitsThanTheReading) {
  const struct {
    double celsius;
    const char* json;
  } cases[] = {
      {85.0, "85"},          {0.5, "0.5"},         {-10.125, "-10.125"}, {25.0625, "25.0625"},
      {-0.0625, "-0.0625"},  {0.0, "0"},           {-55.0, "-55"},       {25.0 - 0.25 + 7.0 / 12.0, "25.3333"},
  };
  for (const auto& c : cases) {
    const std::string json = FormatJson(Read({{kB20, c.celsius, ""}}));
    EXPECT_NE(json.find("\"celsius\":" + std::string(c.json) + "}"), std::string::npos) << json;
  }
}

TEST(JsonOutput, PortNameIsEscaped) {
  RoundReport report = Scan({});
  report.port = "C:\\ports\\\"odd\"\n\x01";
  const std::string json = FormatJson(report);
  EXPECT_NE(json.find("\"port\":\"C:\\\\ports\\\\\\\"odd\\\"\\n\\u0001\""), std::string::npos) << json;
  EXPECT_EQ(json.find('\n'), json.size() - 1) << "one line per document";
}

TEST(Diagnostics, NameTheFailedSensorAndTheRoundsFailure) {
  RoundReport report = Read({{kB20, 23.5, ""}, {kS20, std::nullopt, "scratchpad CRC mismatch"}});
  report.warnings.push_back("the conversion did not end within 1000 ms; the readings may be old");
  report.error = "the ROM search failed: a time slot went unanswered";
  EXPECT_EQ(Diagnostics(report),
            "owtool: warning: the conversion did not end within 1000 ms; the readings may be old\n"
            "owtool: 100A00080208005C (DS18S20): scratchpad CRC mismatch\n"
            "owtool: the ROM search failed: a time slot went unanswered\n");
  EXPECT_EQ(Diagnostics(Read({{kB20, 23.5, ""}})), "");
}

TEST(Status, FirstFailureOfTheRoundStands) {
  RoundReport report;
  NoteFailure(report, ExitBadReading);
  NoteFailure(report, ExitBusFailure);
  EXPECT_EQ(report.status, ExitBadReading);
}

TEST(OpenFailure, NamesThePortTheCauseAndTheSystemsText) {
  const struct {
    std::int32_t driverError;
    int systemError;
    const char* cause;
  } cases[] = {
      {ErrPortIo, ENOENT, "the port does not exist"},
      {ErrPortIo, EWOULDBLOCK, "the port is held by another program"},
      {ErrPortIo, EBUSY, "the port is held by another program"},
      {ErrPortIo, EACCES, "no permission to use the port"},
      {ErrPortIo, ENOTTY, "it is no serial port"},
      {ErrPortIo, EIO, "the port does not exist, is held by another program, or is no serial port"},
      {ErrPortIo, 0, "the port does not exist, is held by another program, or is no serial port"},
      {ErrPortState, 0, "the driver refused it"},
  };
  for (const auto& c : cases) {
    const std::string message = OpenFailureMessage("/dev/ttyUSB0", c.driverError, c.systemError);
    EXPECT_EQ(message.rfind(std::string("cannot open /dev/ttyUSB0: ") + c.cause, 0), 0u) << message;
    if (c.systemError != 0) {
      EXPECT_NE(message.find(std::string("(") + std::strerror(c.systemError) + ")"), std::string::npos) << message;
    } else {
      EXPECT_EQ(message.find('('), std::string::npos) << message;
    }
  }
}

}  // namespace
}  // namespace owtool
