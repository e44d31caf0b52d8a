#include "metrics_board.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <vector>

#include "bus_ops.h"
#include "ds18x20.h"
#include "fake_bus.h"
#include "round_builders.h"
#include "sensor_reads.h"
#include "wirelink.h"

namespace owtool {
namespace {

const onewire::RomCode kKitchen = {0x28, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x01};
const onewire::RomCode kCellar = {0x10, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x02};  // sorts first

SensorReading Good(const onewire::RomCode& rom, double celsius) { return Reading(rom, celsius); }
SensorReading Failed(const onewire::RomCode& rom, ReadFault fault, const std::string& error = "") {
  return Reading(rom, std::nullopt, error, fault);
}

RoundReport EventsOnly(EventKind kind) {
  RoundReport round;
  round.eventsOnly = true;
  round.events.push_back({kind, onewire::RomCode{}, kind == EventKind::PortLost ? "unplugged" : ""});
  return round;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The sample lines of one metric family, in the order written.
std::vector<std::string> Samples(const std::string& exposition, const std::string& family) {
  std::vector<std::string> samples;
  for (const std::string& line : Lines(exposition)) {
    if (line.rfind(family + "{", 0) == 0 || line.rfind(family + " ", 0) == 0) samples.push_back(line);
  }
  return samples;
}

const char kKitchenText[] = "28A1B2C3D4E5F601";
const char kCellarText[] = "10112233445566" "02";

struct RoundsCase {
  const char* what;
  std::vector<RoundReport> rounds;
  std::vector<std::string> temperatures;
  std::vector<std::string> errors;
  std::vector<std::string> lastSuccess;
  std::vector<std::string> bus;  // bus_up, rounds_total, sensors
};

std::string TemperatureLine(const char* rom, const char* name, const char* value) {
  return std::string("wirelink_temperature_celsius{rom=\"") + rom + "\",name=\"" + name + "\"} " + value;
}

std::string ErrorsLine(const char* rom, const char* reason, int count) {
  return std::string("wirelink_read_errors_total{rom=\"") + rom + "\",reason=\"" + reason + "\"} " +
         std::to_string(count);
}

std::string SuccessLine(const char* rom, int time) {
  return std::string("wirelink_last_success_timestamp_seconds{rom=\"") + rom + "\"} " + std::to_string(time);
}

std::vector<std::string> BusLines(int up, int rounds, int sensors) {
  return {"wirelink_bus_up " + std::to_string(up), "wirelink_rounds_total " + std::to_string(rounds),
          "wirelink_sensors " + std::to_string(sensors)};
}

std::vector<RoundsCase> RoundsCases() {
  RoundReport portFailed = ReadRoundAt(
      1200, {Good(kCellar, 4.0), Failed(kKitchen, ReadFault::Port,
                                        onewire::SlotFault(ErrPortIo, "reading the scratchpad failed").message)});
  portFailed.portFailed = true;
  portFailed.error = portFailed.sensors[1].error;
  RoundReport shorted = ReadRoundAt(1300, {});
  shorted.error = "the reset failed: the line is held low";
  RoundReport gone = ReadRoundAt(1400, {Good(kCellar, 5.0)});
  gone.events.push_back({EventKind::SensorGone, kKitchen, ""});
  const RoundReport bothRead = ReadRoundAt(1000, {Good(kCellar, 3.0), Good(kKitchen, 20.0)});
  const RoundReport cellarRead = ReadRoundAt(1000, {Good(kCellar, 3.0)});
  return {
      {"nothing yet", {}, {}, {}, {}, BusLines(0, 0, 0)},
      {"two good readings, in ROM order",
       {ReadRoundAt(1000, {Good(kKitchen, 21.5), Good(kCellar, -10.125)})},
       {TemperatureLine(kCellarText, "", "-10.125"), TemperatureLine(kKitchenText, "kitchen", "21.5")},
       {},
       {SuccessLine(kCellarText, 1000), SuccessLine(kKitchenText, 1000)},
       BusLines(1, 1, 2)},
      {"a failing sensor loses its sample, keeps its last success and counts its errors",
       {ReadRoundAt(1000, {Good(kKitchen, 0.0)}), ReadRoundAt(1010, {Failed(kKitchen, ReadFault::Crc)}),
        ReadRoundAt(1020, {Failed(kKitchen, ReadFault::Crc)}), ReadRoundAt(1030, {Failed(kKitchen, ReadFault::PowerOn)})},
       {},
       {ErrorsLine(kKitchenText, "crc", 2), ErrorsLine(kKitchenText, "power_on", 1)},
       {SuccessLine(kKitchenText, 1000)},
       BusLines(1, 4, 1)},
      {"a sensor that reads again gets its sample back",
       {ReadRoundAt(1000, {Failed(kKitchen, ReadFault::Other)}), ReadRoundAt(1010, {Good(kKitchen, 0.0)})},
       {TemperatureLine(kKitchenText, "kitchen", "0")},
       {ErrorsLine(kKitchenText, "other", 1)},
       {SuccessLine(kKitchenText, 1010)},
       BusLines(1, 2, 1)},
      {"a failed port takes the bus down and every sample with it",
       {bothRead, portFailed},
       {},
       {ErrorsLine(kKitchenText, "port", 1)},
       {SuccessLine(kCellarText, 1200), SuccessLine(kKitchenText, 1000)},
       BusLines(0, 2, 2)},
      {"the lost port's event keeps it down",
       {cellarRead, EventsOnly(EventKind::PortLost)}, {}, {}, {SuccessLine(kCellarText, 1000)}, BusLines(0, 1, 1)},
      {"a port back is up before its first round",
       {cellarRead, EventsOnly(EventKind::PortLost), EventsOnly(EventKind::PortBack)},
       {}, {}, {SuccessLine(kCellarText, 1000)}, BusLines(1, 1, 1)},
      {"a round that failed as a whole is down, the next good one up",
       {cellarRead, shorted, ReadRoundAt(1310, {Good(kCellar, 3.5)})},
       {TemperatureLine(kCellarText, "", "3.5")}, {}, {SuccessLine(kCellarText, 1310)}, BusLines(1, 3, 1)},
      {"a sensor gone has no sample",
       {bothRead, gone},
       {TemperatureLine(kCellarText, "", "5")},
       {},
       {SuccessLine(kCellarText, 1400), SuccessLine(kKitchenText, 1000)},
       BusLines(1, 2, 1)},
  };
}

onewire::SensorNames KitchenNamed(const std::string& name) {
  onewire::SensorNames names;
  EXPECT_EQ(names.Add(kKitchen, name), "");
  return names;
}

TEST(MetricsBoard, RoundsMakeTheExposition) {
  const onewire::SensorNames names = KitchenNamed("kitchen");
  for (const RoundsCase& c : RoundsCases()) {
    SCOPED_TRACE(c.what);
    MetricsBoard board(&names);
    for (const RoundReport& round : c.rounds) board.Round(round);
    const std::string exposition = board.Exposition();
    EXPECT_EQ(Samples(exposition, "wirelink_temperature_celsius"), c.temperatures);
    EXPECT_EQ(Samples(exposition, "wirelink_read_errors_total"), c.errors);
    EXPECT_EQ(Samples(exposition, "wirelink_last_success_timestamp_seconds"), c.lastSuccess);
    std::vector<std::string> bus = Samples(exposition, "wirelink_bus_up");
    for (const char* family : {"wirelink_rounds_total", "wirelink_sensors"}) {
      for (const std::string& line : Samples(exposition, family)) bus.push_back(line);
    }
    EXPECT_EQ(bus, c.bus);
  }
}

TEST(MetricsBoard, EveryLineIsACommentOrASample) {
  const onewire::SensorNames names = KitchenNamed("odd \"name\" \\ with\nnewline");
  MetricsBoard board(&names);
  board.Round(ReadRoundAt(1000, {Good(kKitchen, 21.5), Failed(kCellar, ReadFault::Other)}));
  const std::string exposition = board.Exposition();
  ASSERT_FALSE(exposition.empty());
  EXPECT_EQ(exposition.back(), '\n');
  const std::regex comment(R"(# (HELP|TYPE) [a-z_]+ .+)");
  const std::regex label(R"([a-z_]+="(?:[^"\\\n]|\\[\\"n])*")");
  const std::regex sample(R"(([a-z_]+)(\{(.*)\})? (-?[0-9]+(\.[0-9]+)?(e[-+]?[0-9]+)?))");
  std::vector<std::string> typed;
  for (const std::string& line : Lines(exposition)) {
    SCOPED_TRACE(line);
    std::smatch parts;
    if (std::regex_match(line, comment)) {
      if (line.rfind("# TYPE ", 0) == 0) typed.push_back(line.substr(7, line.find(' ', 7) - 7));
      continue;
    }
    ASSERT_TRUE(std::regex_match(line, parts, sample));
    // The sample belongs to the family typed last.
    ASSERT_FALSE(typed.empty());
    EXPECT_EQ(parts[1].str(), typed.back());
    const std::string labels = parts[3].str();
    std::size_t at = 0;
    for (std::sregex_iterator i(labels.begin(), labels.end(), label), end; i != end; ++i) {
      EXPECT_EQ(static_cast<std::size_t>(i->position()), at) << labels;
      at = static_cast<std::size_t>(i->position() + i->length()) + 1;  // and the comma
    }
    EXPECT_EQ(labels.empty() ? 0 : at - 1, labels.size()) << labels;
  }
  EXPECT_EQ(typed, (std::vector<std::string>{"wirelink_temperature_celsius", "wirelink_read_errors_total",
                                             "wirelink_last_success_timestamp_seconds", "wirelink_bus_up",
                                             "wirelink_rounds_total", "wirelink_sensors"}));
  EXPECT_NE(exposition.find(R"(name="odd \"name\" \\ with\nnewline")"), std::string::npos) << exposition;
}

TEST(MetricsBoard, NoNamesFileMeansEmptyNames) {
  MetricsBoard board(nullptr);
  board.Round(ReadRoundAt(1000, {Good(kKitchen, 21.5)}));
  EXPECT_EQ(Samples(board.Exposition(), "wirelink_temperature_celsius"),
            (std::vector<std::string>{TemperatureLine(kKitchenText, "", "21.5")}));
}

TEST(MetricsBoard, InterruptedRoundsChangeNothing) {
  MetricsBoard board(nullptr);
  board.Round(ReadRoundAt(1000, {Good(kKitchen, 21.5)}));
  const std::string before = board.Exposition();
  RoundReport cut = ReadRoundAt(1010, {Failed(kKitchen, ReadFault::Other)});
  cut.interrupted = true;
  board.Round(cut);
  EXPECT_EQ(board.Exposition(), before);
}

// Each label comes from the kind of failure where the read failed: the
// sensor's bytes, a slot on the bus, or the reset before it.
TEST(MetricsBoard, FailureReasonsFromWhereTheReadFailed) {
  onewire::testing::FakeBus emptyBus;
  onewire::testing::FakeBus silentAdapter;
  silentAdapter.devices = {{kKitchen, {}}};
  silentAdapter.resetError = ErrNoEcho;
  const struct {
    const char* what;
    ReadFault fault;
    const char* reason;
  } cases[] = {
      {"CRC", ReadFaultOf(ds18x20::Fault::CrcMismatch), "crc"},
      {"all zero", ReadFaultOf(ds18x20::Fault::AllZero), "all_zero"},
      {"all 0xFF", ReadFaultOf(ds18x20::Fault::NoAnswer), "no_answer"},
      {"power-on value", ReadFaultOf(ds18x20::Fault::PowerOnValue), "power_on"},
      {"port", ReadFaultOf(onewire::SlotFault(ErrPortIo, "reading the scratchpad failed")), "port"},
      {"adapter stopped", ReadFaultOf(onewire::SlotFault(ErrNoEcho, "addressing the sensor failed")), "bus"},
      {"slot unanswered", ReadFaultOf(onewire::SlotFault(ErrNone, "reading the scratchpad failed")), "bus"},
      {"driver error", ReadFaultOf(onewire::SlotFault(1234, "the reset failed")), "bus"},
      {"no presence", ReadFaultOf(*onewire::ResetWithPresence(emptyBus)), "no_answer"},
      {"no echo", ReadFaultOf(*onewire::ResetWithPresence(silentAdapter)), "bus"},
      {"nobody said", ReadFault::Other, "other"},
  };
  for (const auto& c : cases) EXPECT_STREQ(ReadFailureReason(c.fault), c.reason) << c.what;
}

TEST(MetricsBoard, LabelValuesEscaped) {
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    const char* what;
    std::string text;
    std::string label;
  } cases[] = {
      {"plain", "plain", "plain"},
      {"empty", "", ""},
      {"quote, backslash, newline", "a\"b\\c\nd", "a\\\"b\\\\c\\nd"},
      {"UTF-8 kept",
       "K\xC3\xBC"
       "che \xE2\x82\xAC \xF0\x9F\x8C\xA1",
       "K\xC3\xBC"
       "che \xE2\x82\xAC \xF0\x9F\x8C\xA1"},
      {"Latin-1",
       "K\xFC"
       "che",
       "K" + fffd + "che"},
      {"a lone continuation byte", "a\x80z", "a" + fffd + "z"},
      {"cut short at the end", "caf\xC3", "caf" + fffd},
      {"cut short before a quote", "\xE2\x82\"", fffd + fffd + "\\\""},
      {"overlong slash", "\xC0\xAF", fffd + fffd},
      {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"an escaped backslash is not a lead", "\\\xFF", "\\\\" + fffd},
  };
  for (const auto& c : cases) EXPECT_EQ(LabelValue(c.text), c.label) << c.what;
}

// One name that is not UTF-8 leaves the rest of the exposition as it was.
TEST(MetricsBoard, ANameThatIsNoTextSpoilsNoScrape) {
  const onewire::RomCode kitchen = ds18x20::testing::Rom(0x28, 1);
  onewire::SensorNames names;
  ASSERT_EQ(names.Add(kitchen,
                      "K\xFC"
                      "che"),
            "");
  MetricsBoard board(&names);
  board.Round(ReadRoundAt(1000, {Reading(kitchen, 21.5)}));
  const std::string exposition = board.Exposition();
  EXPECT_NE(exposition.find("name=\"K\xEF\xBF\xBD"
                            "che\"} 21.5\n"),
            std::string::npos)
      << exposition;
  EXPECT_EQ(exposition.find("\xFC"), std::string::npos);
}

}  // namespace
}  // namespace owtool
