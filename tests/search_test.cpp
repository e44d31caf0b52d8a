// The ROM search over the caller's record, against devices of the bus model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "device_listing.h"
#include "fake_serial_port.h"

namespace wirelink::testing {
namespace {

using owsim::DeviceKind;
using owsim::MakeRomCode;
using owsim::RomCode;

using testsupport::BusOrderLess;

RomCode Found(const SearchState& s) { return testsupport::FoundRom(s); }

class Search : public ::testing::Test, public DriverFixtureBase {
 public:
  void SetUp() override {
    port.bus = &bus;
    ASSERT_EQ(OWOpen("COM1"), 1);
    std::memset(&state, 0xA5, sizeof state);  // a record nobody initialised
  }

  void Add(const RomCode& rom) { bus.Attach(DeviceKind::DS18B20, rom, 20.0); }

  std::vector<RomCode> ListAll() {
    bool ok = false;
    std::vector<RomCode> found = testsupport::ListDevices(state, 100, &ok);
    EXPECT_TRUE(ok);
    return found;
  }

  owsim::BusModel bus;
  SearchState state{};
};

TEST_F(Search, FindsEveryDeviceExactlyOnceInBusOrder) {
  std::mt19937_64 random(7);
  for (int count : {1, 2, 5, 12}) {
    SCOPED_TRACE(count);
    while (bus.Devices().size() < static_cast<std::size_t>(count)) {
      Add(MakeRomCode(random() % 2 ? 0x28 : 0x10, random() & 0xFFFFFFFFFFFFull));
    }
    std::vector<RomCode> expected;
    for (const auto& d : bus.Devices()) expected.push_back(d->Rom());
    std::sort(expected.begin(), expected.end(), BusOrderLess);
    EXPECT_EQ(ListAll(), expected);
    EXPECT_EQ(OWGetLastError(), ErrNone);
  }
}

TEST_F(Search, OneDeviceThenTheEndWithoutTouchingTheBusThenAgain) {
  const RomCode rom = MakeRomCode(0x28, 0x0000DEADBEEF);
  Add(rom);
  ASSERT_EQ(OWFindFirst(&state), 1);
  EXPECT_EQ(state.Found, 1);
  EXPECT_EQ(Found(state), rom);
  EXPECT_EQ(state.LastDiscrepancy, 0);
  EXPECT_EQ(state.LastDeviceFlag, 1);

  port.Clear();
  OWClose();  // leaves ErrNone; the next step must not reach the port at all
  Driver().LastError = ErrNoEcho;
  ASSERT_EQ(OWFindNext(&state), 1);
  EXPECT_EQ(state.Found, 0);
  EXPECT_EQ(state.LastDeviceFlag, 0);
  EXPECT_EQ(state.LastDiscrepancy, 0);
  EXPECT_EQ(port.Count(PortEvent::Write), 0u);
  EXPECT_EQ(OWGetLastError(), ErrNoEcho) << "left as it was";

  ASSERT_EQ(OWOpen("COM1"), 1);
  ASSERT_EQ(OWFindNext(&state), 1);
  EXPECT_EQ(state.Found, 1) << "a fresh position starts over";
  EXPECT_EQ(Found(state), rom);
}

TEST_F(Search, TwoDevicesBranchAtTheirFirstDifferingBit) {
  // Serial numbers differing first in bit 3 of byte 1: bus position 8 + 3 + 1 = 12.
  const RomCode zero = MakeRomCode(0x28, 0x000000000001);
  const RomCode one = MakeRomCode(0x28, 0x000000000009);
  Add(one);
  Add(zero);
  ASSERT_EQ(OWFindFirst(&state), 1);
  EXPECT_EQ(Found(state), zero);
  EXPECT_EQ(state.LastDiscrepancy, 12);
  EXPECT_EQ(state.LastDeviceFlag, 0);
  EXPECT_EQ(state.LastFamilyDiscrepancy, 0) << "a discrepancy past the family code leaves it alone";
  ASSERT_EQ(OWFindNext(&state), 1);
  EXPECT_EQ(Found(state), one);
  EXPECT_EQ(state.LastDeviceFlag, 1);
  ASSERT_EQ(OWFindNext(&state), 1);
  EXPECT_EQ(state.Found, 0);
}

TEST_F(Search, ADiscrepancyInTheFamilyCodeIsKept) {
  // Families 0x28 and 0x38 differ first in bit 4: bus position 5.
  Add(MakeRomCode(0x28, 1));
  Add(MakeRomCode(0x38, 1));
  ASSERT_EQ(OWFindFirst(&state), 1);
  EXPECT_EQ(state.RomCode[0], 0x28);
  EXPECT_EQ(state.LastFamilyDiscrepancy, 5);
  EXPECT_EQ(state.LastDiscrepancy, 5);
}

TEST_F(Search, NothingFoundLeavesAFreshPosition) {
  struct Case {
    const char* what;
    void (*arrange)(Search&);
  };
  const Case cases[] = {
      {"no device", [](Search&) {}},
      {"presence, then nobody answers",
       [](Search& t) { t.port.script.assign(1, std::uint8_t{0xE0}); t.port.bus = nullptr;
                       for (int i = 0; i < 300; ++i) t.port.script.push_back(0xFF); }},
      {"bus held low after the presence pulse",
       [](Search& t) { t.port.script.assign(1, std::uint8_t{0xE0}); t.port.bus = nullptr;
                       for (int i = 0; i < 300; ++i) t.port.script.push_back(0x00); }},
      {"a code that fails the CRC test",
       [](Search& t) { RomCode bad = MakeRomCode(0x28, 77); bad[7] ^= 0x01; t.Add(bad); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OWClose();
    SetUp();
    port.bus = &bus;
    while (!bus.Devices().empty()) bus.Detach(bus.Devices().front()->Rom());
    c.arrange(*this);
    state.LastDiscrepancy = 9;
    ASSERT_EQ(OWFindFirst(&state), 1);
    EXPECT_EQ(state.Found, 0);
    EXPECT_EQ(state.LastDiscrepancy, 0);
    EXPECT_EQ(state.LastDeviceFlag, 0);
    EXPECT_EQ(state.LastFamilyDiscrepancy, 0);
    EXPECT_EQ(OWGetLastError(), ErrNone);
    port.script.clear();
  }
}

TEST_F(Search, AFailedSlotKeepsThePositionSoTheStepCanBeRepeated) {
  const RomCode first = MakeRomCode(0x28, 0x10);
  const RomCode second = MakeRomCode(0x28, 0x30);
  Add(first);
  Add(second);
  ASSERT_EQ(OWFindFirst(&state), 1);
  ASSERT_EQ(Found(state), first);
  const std::uint8_t discrepancy = state.LastDiscrepancy;

  // Writes of a step: the reset, eight command slots, then per bit position
  // two read slots and a write slot. The 30th read slot is the second read of
  // position 15.
  port.dropEchoes = {port.WriteCount() + 1 + 8 + 3 * 14 + 1};
  EXPECT_EQ(OWFindNext(&state), 0);
  EXPECT_EQ(OWGetLastError(), ErrNone);
  EXPECT_EQ(state.Found, 0);
  EXPECT_EQ(state.LastDiscrepancy, discrepancy);
  EXPECT_EQ(state.LastDeviceFlag, 0);

  ASSERT_EQ(OWFindNext(&state), 1);
  EXPECT_EQ(Found(state), second);
}

struct StepFailure {
  const char* what;
  void (*arrange)(FakeSerialPort&);
  bool positionKept;
  std::int32_t error;
};

class StepFailures : public Search, public ::testing::WithParamInterface<StepFailure> {};

TEST_P(StepFailures, ReturnFalseWithTheirCode) {
  const StepFailure& c = GetParam();
  Add(MakeRomCode(0x28, 0x10));
  Add(MakeRomCode(0x28, 0x30));
  ASSERT_EQ(OWFindFirst(&state), 1);
  const std::uint8_t discrepancy = state.LastDiscrepancy;
  ASSERT_NE(discrepancy, 0);
  c.arrange(port);
  EXPECT_EQ(OWFindNext(&state), 0);
  EXPECT_EQ(OWGetLastError(), c.error);
  EXPECT_EQ(state.Found, 0);
  EXPECT_EQ(state.LastDiscrepancy, c.positionKept ? discrepancy : 0);
  EXPECT_EQ(state.LastDeviceFlag, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StepFailures,
    ::testing::Values(
        StepFailure{"reset byte not written",
                    [](FakeSerialPort& p) { p.failWrites = {p.WriteCount()}; }, false, ErrPortIo},
        StepFailure{"no adapter echo at the reset", [](FakeSerialPort& p) { p.silent = true; }, false, ErrNoEcho},
        StepFailure{"switch to 115200 refused",
                    [](FakeSerialPort& p) { p.applyOk = [](std::uint32_t baud) { return baud != 115200; }; },
                    true, ErrPortIo},
        StepFailure{"a command slot not written",
                    [](FakeSerialPort& p) { p.failWrites = {p.WriteCount() + 3}; }, true, ErrNone},
        StepFailure{"a direction slot not written",
                    [](FakeSerialPort& p) { p.failWrites = {p.WriteCount() + 1 + 8 + 2}; }, true, ErrNone},
        StepFailure{"a read slot without echo",
                    [](FakeSerialPort& p) { p.dropEchoes = {p.WriteCount() + 1 + 8}; }, true, ErrNone}),
    [](const ::testing::TestParamInfo<StepFailure>& info) { return CaseName(info.param.what); });

TEST_F(Search, NoPortOpenFailsAtTheReset) {
  Add(MakeRomCode(0x28, 1));
  OWClose();
  EXPECT_EQ(OWFindFirst(&state), 0);
  EXPECT_EQ(OWGetLastError(), ErrPortIo);
  EXPECT_EQ(state.Found, 0);
}

TEST_F(Search, EveryIndexStaysInsideTheRecordWhateverItHolds) {
  Add(MakeRomCode(0x28, 0x10));
  Add(MakeRomCode(0x10, 0x30));
  std::mt19937 random(3);
  for (int round = 0; round < 200; ++round) {
    // A guard byte on each side catches a write outside the 21 bytes.
    std::uint8_t buffer[23];
    for (auto& b : buffer) b = static_cast<std::uint8_t>(random());
    const std::uint8_t before = buffer[0];
    const std::uint8_t after = buffer[22];
    auto* record = reinterpret_cast<SearchState*>(buffer + 1);
    (void)OWFindNext(record);
    EXPECT_EQ(buffer[0], before);
    EXPECT_EQ(buffer[22], after);
  }
}

}  // namespace
}  // namespace wirelink::testing
