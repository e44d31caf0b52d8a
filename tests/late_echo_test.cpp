// Echoes that come back milliseconds late, as through a USB-serial adapter:
// a write slot's late echo must never be taken for a read slot's.
#include <gtest/gtest.h>

#include <cstring>

#include "fake_serial_port.h"

namespace wirelink::testing {
namespace {

using owsim::DeviceKind;
using owsim::MakeRomCode;

class LateEchoes : public ::testing::TestWithParam<std::uint64_t>, public DriverFixtureBase {
 protected:
  void SetUp() override {
    port.bus = &bus;
    port.latencyUs = GetParam();
    ASSERT_EQ(OWOpen("COM1"), 1);
  }
  owsim::BusModel bus;
};

TEST_P(LateEchoes, AScratchpadReadsBackIntactWithItsCrc) {
  auto& sensor = bus.Attach(DeviceKind::DS18B20, MakeRomCode(0x28, 0x1234), -10.125);
  sensor.SetConversionScale(0);
  for (int cycle = 0; cycle < 3; ++cycle) {
    ASSERT_EQ(OWReset(), 1);
    ASSERT_EQ(OWSend(0xCC), 1);
    ASSERT_EQ(OWSend(0x44), 1);  // converts at once here
    ASSERT_EQ(OWReset(), 1);
    ASSERT_EQ(OWSend(0xCC), 1);
    ASSERT_EQ(OWSend(0xBE), 1);
    std::uint8_t pad[9];
    std::uint8_t crc = 0;
    for (auto& b : pad) {
      ASSERT_EQ(OWResive(&b), 1);
      OWCRC(&crc, b);
    }
    EXPECT_EQ(crc, 0);
    const auto expected = sensor.Scratchpad(port.nowUs);
    EXPECT_EQ(0, std::memcmp(pad, expected.data(), 9));
    EXPECT_EQ(static_cast<std::int16_t>(pad[0] | pad[1] << 8), -162);
  }
}

TEST_P(LateEchoes, TheSearchFindsEveryDevice) {
  for (std::uint64_t serial : {0x11u, 0x22u, 0x33u}) bus.Attach(DeviceKind::DS18S20, MakeRomCode(0x10, serial), 20);
  SearchState state{};
  int found = 0;
  bool ok = OWFindFirst(&state) != 0;
  while (ok && state.Found == 1 && found < 10) {
    ++found;
    ok = OWFindNext(&state) != 0;
  }
  EXPECT_TRUE(ok);
  EXPECT_EQ(found, 3);
}

TEST_P(LateEchoes, AResetAfterWritesJudgesItsOwnEcho) {
  bus.Attach(DeviceKind::DS18B20, MakeRomCode(0x28, 1), 20);
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(OWReset(), 1);
    ASSERT_EQ(OWSend(0x00), 1);  // eight write-0 slots whose echoes read 0x00
  }
  bus.Detach(bus.Devices().front()->Rom());
  EXPECT_EQ(OWReset(), 0);
  EXPECT_EQ(OWGetLastError(), ErrNone) << "the echo judged is the reset's own";
}

INSTANTIATE_TEST_SUITE_P(Latency, LateEchoes, ::testing::Values(0u, 2'000u, 16'000u),
                         [](const ::testing::TestParamInfo<std::uint64_t>& info) {
                           return std::to_string(info.param / 1000) + "ms";
                         });

}  // namespace
}  // namespace wirelink::testing

namespace wirelink::testing {
namespace {

// Round trips to the adapter are what a USB link makes slow: a whole sensor
// read and a search step each cost few of them.
class RoundTrips : public ::testing::Test, public DriverFixtureBase {
 protected:
  void SetUp() override {
    port.bus = &bus;
    port.latencyUs = 2'000;
    ASSERT_EQ(OWOpen("COM1"), 1);
    ASSERT_TRUE(PortResync());  // the fresh port's quiet deadline, paid once
  }
  owsim::BusModel bus;
};

TEST_F(RoundTrips, ASensorReadCostsAboutOnePerByteRead) {
  bus.Attach(DeviceKind::DS18B20, MakeRomCode(0x28, 5), 20).SetConversionScale(0);
  ASSERT_EQ(OWReset(), 1);  // the first reset: nothing owed yet
  const std::uint64_t start = port.nowUs;
  ASSERT_EQ(OWReset(), 1);
  ASSERT_EQ(OWSend(0xCC), 1);
  ASSERT_EQ(OWSend(0xBE), 1);
  for (int i = 0; i < 9; ++i) {
    std::uint8_t b = 0;
    ASSERT_EQ(OWResive(&b), 1);
  }
  ASSERT_EQ(OWReset(), 1);
  ASSERT_EQ(OWSend(0xCC), 1);
  ASSERT_EQ(OWSend(0x44), 1);
  // Two resets and nine byte reads; at most the echoes owed before a reset
  // add one more.
  EXPECT_LE((port.nowUs - start) / 2'000, 12u);
}

TEST_F(RoundTrips, ASearchStepCostsOnePerBitPosition) {
  for (std::uint64_t serial : {1u, 2u, 3u}) bus.Attach(DeviceKind::DS18B20, MakeRomCode(0x28, serial), 20);
  SearchState state{};
  const std::uint64_t start = port.nowUs;
  ASSERT_EQ(OWFindFirst(&state), 1);
  ASSERT_EQ(state.Found, 1);
  EXPECT_LE((port.nowUs - start) / 2'000, 1u + 64u + 1u);
}

}  // namespace
}  // namespace wirelink::testing
