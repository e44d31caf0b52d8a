// One reading on the shared fake bus: the value each scratchpad gives, and
// the calls the read makes on the bus (nothing after bytes that fail their
// check, the next conversion after bytes that pass).
#include "core/sensor_reading.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "core/reading.h"
#include "fake_bus.h"
#include "sealed_bytes.h"

namespace heatview {
namespace {

using ds18x20::Scratchpad;
using ds18x20::testing::Rom;
using ds18x20::testing::Sealed;
using onewire::testing::FakeBus;
using onewire::testing::FakeDevice;

// The fake bus, with every call written down as it is made.
class RecordingBus final : public onewire::Bus {
 public:
  explicit RecordingBus(FakeBus& bus) : FInner(bus) {}
  std::vector<std::string> Calls;

  bool Open(const char* port, int* systemError) override { return FInner.Open(port, systemError); }
  void Close() override { FInner.Close(); }
  bool Reset() override {
    Calls.push_back("reset");
    return FInner.Reset();
  }
  bool Send(std::uint8_t value) override {
    static const char hex[] = "0123456789ABCDEF";
    Calls.push_back(std::string("send ") + hex[value >> 4] + hex[value & 0xF]);
    return FInner.Send(value);
  }
  bool Receive(std::uint8_t* value) override {
    Calls.push_back("read");
    return FInner.Receive(value);
  }
  bool FindFirst(SearchState* state) override { return FInner.FindFirst(state); }
  bool FindNext(SearchState* state) override { return FInner.FindNext(state); }
  std::int32_t TakeLastError() override { return FInner.TakeLastError(); }

 private:
  FakeBus& FInner;
};

Scratchpad DS18B20(std::uint8_t lsb, std::uint8_t msb, std::uint8_t config = 0x7F) {
  return Sealed({lsb, msb, 0x4B, 0x46, config, 0xFF, 0x0C, 0x10});
}

Scratchpad DS18S20(std::uint8_t lsb, std::uint8_t msb, std::uint8_t countRemain) {
  return Sealed({lsb, msb, 0x4B, 0x46, 0xFF, 0xFF, countRemain, 0x10});
}

Scratchpad Corrupted(Scratchpad pad) {
  pad[8] ^= 0x01;
  return pad;
}

enum class Traffic {
  ReadAndConvert,  // the read, then the next conversion started
  ReadOnly,        // all nine bytes, no conversion
  FirstByteFails,  // stops at the first byte, no conversion
  ResetOnly,       // nobody answers the reset: nothing more
};

// Skip ROM without a code; Match ROM and the code with one.
std::vector<std::string> Select(const std::optional<onewire::RomCode>& rom) {
  std::vector<std::string> t = {"reset"};
  if (!rom) {
    t.push_back("send CC");
    return t;
  }
  t.push_back("send 55");
  static const char hex[] = "0123456789ABCDEF";
  for (std::uint8_t byte : *rom) t.push_back(std::string("send ") + hex[byte >> 4] + hex[byte & 0xF]);
  return t;
}

std::vector<std::string> Expected(Traffic kind, const std::optional<onewire::RomCode>& rom) {
  if (kind == Traffic::ResetOnly) return std::vector<std::string>(onewire::kResetAttempts, "reset");
  std::vector<std::string> t = Select(rom);
  t.push_back("send BE");
  t.insert(t.end(), kind == Traffic::FirstByteFails ? 1 : ds18x20::kScratchpadSize, "read");
  if (kind == Traffic::ReadAndConvert) {
    const std::vector<std::string> convert = Select(rom);
    t.insert(t.end(), convert.begin(), convert.end());
    t.push_back("send 44");
  }
  return t;
}

constexpr ds18x20::ConversionsSeen kFirst{false, false};      // after the start, a reopen or a failed read
constexpr ds18x20::ConversionsSeen kAfterOurs{true, false};  // after a conversion started here
constexpr ds18x20::ConversionsSeen kAfter85{true, true};     // and the read before it was 85.0 too

struct ReadCase {
  const char* name;
  std::uint8_t family;
  Scratchpad scratchpad;
  ds18x20::ConversionsSeen seen;
  Cause why;
  double value;
  Traffic traffic;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadTemperatureTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadTemperatureTest, ValueCauseAndBusTraffic) {
  const ReadCase& c = GetParam();
  const onewire::RomCode rom = Rom(c.family, 0x42);
  for (const std::optional<onewire::RomCode>& sensor : {std::optional<onewire::RomCode>(), std::optional(rom)}) {
    FakeBus fake;
    fake.devices = {FakeDevice{rom, c.scratchpad}};
    RecordingBus bus(fake);

    const TemperatureRead read = ReadTemperature(bus, sensor, c.family, c.seen);

    EXPECT_EQ(read.Why, c.why) << (sensor ? "Match ROM" : "Skip ROM");
    EXPECT_EQ(read.Value, c.value);
    EXPECT_EQ(read.Converting, c.traffic == Traffic::ReadAndConvert);
    EXPECT_FALSE(read.PortFailed);
    EXPECT_EQ(bus.Calls, Expected(c.traffic, sensor));
  }
}

const Scratchpad AllOnes = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

INSTANTIATE_TEST_SUITE_P(
    Scratchpads, ReadTemperatureTest,
    ::testing::Values(
        ReadCase{"DS18B20Negative", 0x28, DS18B20(0x5E, 0xFF), kAfterOurs, Cause::None, -10.125, Traffic::ReadAndConvert},
        ReadCase{"DS18B20Sixteenths", 0x28, DS18B20(0x91, 0x01), kAfterOurs, Cause::None, 25.0625, Traffic::ReadAndConvert},
        ReadCase{"DS18S20CountRemain", 0x10, DS18S20(0x33, 0x00, 0x07), kAfterOurs, Cause::None, 25.3125,
                 Traffic::ReadAndConvert},
        ReadCase{"DS18S20NegativeHalfGoesDown", 0x10, DS18S20(0xF3, 0xFF, 0x0A), kAfterOurs, Cause::None, -6.875,
                 Traffic::ReadAndConvert},
        ReadCase{"DS18S20HalfBitIgnored", 0x10, DS18S20(0x32, 0x00, 0x07), kAfterOurs, Cause::None, 25.3125,
                 Traffic::ReadAndConvert},
        ReadCase{"DS18S20CountRemainAbove16", 0x10, DS18S20(0x33, 0x00, 0x20), kAfterOurs, Cause::None, 23.75,
                 Traffic::ReadAndConvert},
        // The family tells nothing the bytes do not: Skip ROM may reach another part.
        ReadCase{"LayoutFromTheBytes", 0x28, DS18S20(0x33, 0x00, 0x07), kAfterOurs, Cause::None, 25.3125,
                 Traffic::ReadAndConvert},
        ReadCase{"DS18B20NineBitLowBitsUsedAsTheyCome", 0x28, DS18B20(0x91, 0x01, 0x1F), kAfterOurs, Cause::None, 25.0625,
                 Traffic::ReadAndConvert},
        ReadCase{"DS18B20PowerOnValueConvertsButShowsNothing", 0x28, DS18B20(0x50, 0x05), kFirst, Cause::PowerOn,
                 NoReading, Traffic::ReadAndConvert},
        ReadCase{"DS18S20Exact85AfterAGap", 0x10, DS18S20(0xAA, 0x00, 0x0C), kFirst, Cause::PowerOn, NoReading,
                 Traffic::ReadAndConvert},
        ReadCase{"DS18B20PowerLostInOurConversion", 0x28, DS18B20(0x50, 0x05), kAfterOurs, Cause::PowerLost,
                 NoReading, Traffic::ReadAndConvert},
        ReadCase{"DS18B20ReadsTheBrownOutValue", 0x28, DS18B20(0xFF, 0x07), kAfterOurs, Cause::PowerLost, NoReading,
                 Traffic::ReadAndConvert},
        ReadCase{"DS18S20Exact85AfterAConversionIsConfirmedFirst", 0x10, DS18S20(0xAA, 0x00, 0x0C), kAfterOurs,
                 Cause::Confirming, NoReading, Traffic::ReadAndConvert},
        ReadCase{"DS18S20Exact85Confirmed", 0x10, DS18S20(0xAA, 0x00, 0x0C), kAfter85, Cause::None, 85.0,
                 Traffic::ReadAndConvert},
        ReadCase{"CrcFailure", 0x28, Corrupted(DS18B20(0x91, 0x01)), kAfterOurs, Cause::BadReadings, NoReading,
                 Traffic::ReadOnly},
        ReadCase{"NobodySendsAfterPresence", 0x28, AllOnes, kAfterOurs, Cause::BadReadings, NoReading, Traffic::ReadOnly},
        ReadCase{"AllZeroPassesCrcButIsNoReading", 0x28, Scratchpad{}, kAfterOurs, Cause::BadReadings, NoReading,
                 Traffic::ReadOnly}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// Failures of the exchange itself: each is a cause, never a value, and
// nothing is converted after it.
TEST(ReadTemperatureFailures, ExchangeThatFailsGivesItsCause) {
  const onewire::RomCode rom = Rom(0x28, 0x42);
  {
    FakeBus fake;  // an empty bus
    RecordingBus bus(fake);
    const TemperatureRead read = ReadTemperature(bus, std::nullopt, 0x28, kAfterOurs);
    EXPECT_EQ(read.Why, Cause::NoSensor);
    EXPECT_EQ(bus.Calls, Expected(Traffic::ResetOnly, std::nullopt));
  }
  {
    FakeBus fake;
    fake.devices = {FakeDevice{rom, DS18B20(0x91, 0x01)}};
    fake.resetError = ErrNoEcho;
    const TemperatureRead read = ReadTemperature(fake, rom, 0x28, kAfterOurs);
    EXPECT_EQ(read.Why, Cause::NoAdapter);
    EXPECT_EQ(fake.convertCommands, 0);
  }
  {
    FakeBus fake;
    fake.devices = {FakeDevice{rom, DS18B20(0x91, 0x01)}};
    fake.devices[0].lostSlotReads = 1;
    RecordingBus bus(fake);
    const TemperatureRead read = ReadTemperature(bus, rom, 0x28, kAfterOurs);
    EXPECT_EQ(read.Why, Cause::BadReadings);
    EXPECT_EQ(read.Value, NoReading);
    EXPECT_EQ(bus.Calls, Expected(Traffic::FirstByteFails, rom));
  }
  {
    FakeBus fake;
    fake.devices = {FakeDevice{rom, DS18B20(0x91, 0x01)}};
    fake.portGone = true;
    const TemperatureRead read = ReadTemperature(fake, rom, 0x28, kAfterOurs);
    EXPECT_TRUE(read.PortFailed);
    EXPECT_EQ(read.Value, NoReading);
  }
}

// A write that fails fails the reading, though the bytes before it were good.
TEST(ReadTemperatureFailures, ConversionThatWillNotStartFailsTheReading) {
  const onewire::RomCode rom = Rom(0x28, 0x42);
  const struct {
    std::int32_t error;
    Cause why;
    bool portFailed;
  } cases[] = {{ErrPortIo, Cause::BadReadings, true}, {ErrNoEcho, Cause::NoAdapter, false}};
  for (const auto& c : cases) {
    FakeBus fake;
    fake.devices = {FakeDevice{rom, DS18B20(0x91, 0x01)}};
    // Match ROM, the code and Read Scratchpad; Match ROM and the code; then Convert T fails.
    fake.sendsBeforeFailure = 10 + 9;
    fake.sendError = c.error;
    const TemperatureRead read = ReadTemperature(fake, rom, 0x28, kAfterOurs);
    EXPECT_EQ(read.Why, c.why) << c.error;
    EXPECT_EQ(read.PortFailed, c.portFailed) << c.error;
    EXPECT_EQ(read.Value, NoReading);
    EXPECT_FALSE(read.Converting);
    EXPECT_EQ(fake.convertCommands, 0);
  }
}

}  // namespace
}  // namespace heatview
