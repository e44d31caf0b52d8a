// The conversions over the bus faked at the driver's calls, on a virtual
// clock: how many parasite-powered parts convert together depends on what
// feeds them, a passive adapter's pull-up resistor or a DS2480B's strong
// pull-up.
#include "thermometer_bus.h"

#include <gtest/gtest.h>

#include <vector>

#include "fake_bus.h"
#include "sealed_bytes.h"

namespace thermometer {
namespace {

using ds18x20::testing::DS18B20Pad;
using ds18x20::testing::DS18B20PowerOnPad;
using ds18x20::testing::Rom;
using onewire::Adapter;
using onewire::testing::FakeBus;
using onewire::testing::FakeDevice;
using onewire::testing::FakePacer;

const onewire::RomCode kA = Rom(0x28, 0x0000000A1B2C);
const onewire::RomCode kB = Rom(0x28, 0x0000000B1B2C);
const onewire::RomCode kC = Rom(0x28, 0x0000000C1B2C);

TEST(ThermometerConvertAll, ParasitePartsConvertTogetherOnlyUnderAStrongPullUp) {
  const std::uint32_t kLongestIdleMs = ParasiteWaitMs(750);  // 825 ms at 12 bits
  const struct {
    const char* what;
    Adapter adapter;
    std::vector<bool> parasite;  // per sensor: kA, kB, kC
    int convertCommands;
    int convertedAlone;  // by Match ROM
    int parasitesTogether;
    std::uint64_t sleptMs;
  } cases[] = {
      {"DS2480B, every part parasite-powered: one Skip ROM, one idle wait",
       Adapter::Ds2480b,
       {true, true, true},
       1,
       0,
       3,
       kLongestIdleMs},
      {"DS2480B, two of three: the same", Adapter::Ds2480b, {true, false, true}, 1, 0, 2, kLongestIdleMs},
      {"DS2480B, one: the same", Adapter::Ds2480b, {false, true, false}, 1, 0, 1, kLongestIdleMs},
      {"passive, one: one Skip ROM, one idle wait", Adapter::Passive, {false, true, false}, 1, 0, 1, kLongestIdleMs},
      {"passive, every part: each alone", Adapter::Passive, {true, true, true}, 3, 3, 1, 3 * kLongestIdleMs},
      {"passive, two of three: the powered part first, then each alone",
       Adapter::Passive,
       {true, false, true},
       3,
       3,
       1,
       750 + kConversionMarginMs + 2 * kLongestIdleMs},
  };
  for (const auto& c : cases) {
    FakePacer pacer;
    FakeBus bus;
    bus.timeline = &pacer;
    bus.adapter = c.adapter;
    bus.devices = {{kA, DS18B20Pad(401)}, {kB, DS18B20Pad(-162)}, {kC, DS18B20Pad(-880)}};
    std::vector<ConversionTarget> targets;
    for (std::size_t i = 0; i < bus.devices.size(); ++i) {
      bus.devices[i].parasite = c.parasite[i];
      bus.devices[i].poweredUp = true;  // only a conversion that completes ends it
      targets.push_back({bus.devices[i].rom, 750, c.parasite[i]});
    }
    int systemError = 0;
    ASSERT_TRUE(bus.Open("bus", &systemError));

    const ConversionRound round = ConvertAll(bus, pacer, targets);

    EXPECT_FALSE(round.fault) << c.what;
    EXPECT_FALSE(round.interrupted) << c.what;
    EXPECT_EQ(bus.convertCommands, c.convertCommands) << c.what;
    EXPECT_EQ(static_cast<int>(bus.convertedAlone.size()), c.convertedAlone) << c.what;
    EXPECT_EQ(bus.parasitesConvertedTogether, c.parasitesTogether) << c.what;
    EXPECT_EQ(bus.conversionPolls, 0) << c.what << ": never poll beside a parasite part";
    EXPECT_EQ(pacer.slept, c.sleptMs) << c.what;
    for (const FakeDevice& device : bus.devices) {
      EXPECT_NE(ReadScratchpad(bus, device.rom).pad, DS18B20PowerOnPad()) << c.what;
      EXPECT_EQ(device.conversionsLost, 0) << c.what;
    }
  }
}

// What the rule above keeps a passive adapter from: one Skip ROM over two
// parasite-powered parts starves them both, however long the line idles.
TEST(ThermometerConvertAll, AResistorThatFeedsSeveralParasitePartsStarvesThem) {
  FakePacer pacer;
  FakeBus bus;
  bus.timeline = &pacer;
  bus.devices = {{kA, DS18B20Pad(401)}, {kB, DS18B20Pad(-162)}};
  for (FakeDevice& device : bus.devices) device.parasite = device.poweredUp = true;
  ASSERT_FALSE(StartConversion(bus, std::nullopt));
  pacer.SleepMs(ParasiteWaitMs(750));
  EXPECT_EQ(ReadScratchpad(bus, kA).pad, DS18B20PowerOnPad());
  for (const FakeDevice& device : bus.devices) EXPECT_EQ(device.conversionsLost, 1);
}

}  // namespace
}  // namespace thermometer
