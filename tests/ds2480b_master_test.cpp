// The DS2480B master through the exports, on the fake port with the
// simulator's chip behind it (or scripted responses where a fault is the
// point): the restart, reset responses, blocks in data mode, the search
// accelerator, lost and damaged responses, and the choice of master at open.
#include "ds2480b_master.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "crc8_bitwise.h"
#include "device_listing.h"
#include "ds2480b.h"
#include "fake_serial_port.h"

namespace wirelink::testing {
namespace {

using K = PortEvent::Kind;
using Echo = std::optional<std::uint8_t>;
using Bytes = std::vector<std::uint8_t>;
using owsim::DeviceKind;
using owsim::MakeRomCode;
using owsim::RomCode;

// WIRELINK_ADAPTER as a test sets it, and unset again afterwards.
class AdapterVariable {
 public:
  explicit AdapterVariable(const char* value) {
    if (value != nullptr) {
      setenv("WIRELINK_ADAPTER", value, 1);
    } else {
      unsetenv("WIRELINK_ADAPTER");
    }
  }
  ~AdapterVariable() { unsetenv("WIRELINK_ADAPTER"); }
};

// The chip powered on with the fake port, its responses arriving when the
// model sends them.
class ChipBehindPort : public DriverFixtureBase {
 public:
  ChipBehindPort() : chip(bus) {
    chip.PowerUp(0);
    port.chip = [this](std::uint8_t sent, std::uint32_t baud, std::uint64_t nowUs,
                       std::vector<FakeSerialPort::Reply>* replies) {
      std::vector<owsim::ChipResponse> out;
      chip.Receive(sent, baud, nowUs, &out);
      for (const auto& r : out) replies->push_back({r.value, r.dueUs});
    };
  }
  RomCode Add(std::uint64_t serial, DeviceKind kind = DeviceKind::DS18B20) {
    const RomCode rom = MakeRomCode(owsim::PartOf(kind).family, serial);
    bus.Attach(kind, rom, 21.5);
    return rom;
  }
  // The bytes written since the record was last cleared.
  Bytes Written() const { return port.Written(); }

  owsim::BusModel bus;
  owsim::Ds2480b chip;
};

class Ds2480b : public ::testing::Test, public ChipBehindPort {
 protected:
  void SetUp() override {
    ASSERT_EQ(OWOpen("/dev/ttyUSB0"), 1);
    ASSERT_EQ(OWGetLastError(), ErrNone);
    port.Clear();
  }
  void TearDown() override { (void)OWClose(); }

  AdapterVariable adapter{"ds2480b"};
};

// ---- The restart at open ----------------------------------------------------

TEST(Ds2480bOpen, BreaksAtHalfTheRateThenCalibratesConfiguresAndResets) {
  AdapterVariable adapter("ds2480b");
  ChipBehindPort fixture;
  FakeSerialPort& port = fixture.port;
  ASSERT_EQ(OWOpen("/dev/ttyUSB0"), 1);
  EXPECT_EQ(OWGetLastError(), ErrNone);
  EXPECT_EQ(OWAdapter(), 2);
  // The break, the calibration (no response), the configuration for long
  // lines and a strong pull-up held until ended, and a bus reset at the
  // flexible speed.
  EXPECT_EQ(port.Written(), (Bytes{0x00, 0xC1, 0x17, 0x45, 0x5B, 0x3F, 0xC5}));
  EXPECT_EQ(port.Bauds(), (std::vector<std::uint32_t>{9600, 4800, 9600}));
  // The input alone is flushed between the break and the calibration byte.
  std::vector<K> line;
  for (const auto& e : port.events) {
    if (e.kind == K::Apply || e.kind == K::Purge || e.kind == K::Write) line.push_back(e.kind);
  }
  const std::vector<K> restart(line.end() - 8, line.end());
  EXPECT_EQ(restart, (std::vector<K>{K::Apply, K::Purge, K::Write, K::Write, K::Write, K::Write, K::Write, K::Write}));
  const owsim::Ds2480bStats& stats = fixture.chip.Stats();
  EXPECT_EQ(stats.breaks, 1u);
  EXPECT_EQ(stats.calibrations, 1u);
  EXPECT_EQ(stats.configWrites, 4u);
  EXPECT_EQ(stats.resets, 1u);
  EXPECT_EQ(stats.misframed, 1u) << "only the break goes at another rate";
  EXPECT_EQ(port.readTimeoutMs, kEchoDeadlineMs);
  ASSERT_EQ(OWClose(), 1);
  EXPECT_EQ(OWAdapter(), 0);
  // With the port closed, every exchange fails as a port failure.
  EXPECT_EQ(OWReset(), 0);
  EXPECT_EQ(OWGetLastError(), ErrPortIo);
  EXPECT_EQ(OWSend(0xCC), 0);
  EXPECT_EQ(OWGetLastError(), ErrPortIo);
  std::uint8_t value = 0;
  EXPECT_EQ(OWResive(&value), 0);
  EXPECT_EQ(OWGetLastError(), ErrPortIo);
}

// A chip that does not answer yet does not fail the open: the first
// exchange restarts it and reports it, as a silent passive adapter's first
// reset does. A port that refuses the break's rate fails the open.
TEST(Ds2480bOpen, ASilentChipFailsTheFirstResetAndARefusedRateTheOpen) {
  AdapterVariable adapter("ds2480b");
  {
    ChipBehindPort fixture;
    fixture.port.silent = true;
    ASSERT_EQ(OWOpen("/dev/ttyUSB0"), 1);
    EXPECT_EQ(OWReset(), 0);
    EXPECT_EQ(OWGetLastError(), ErrNoEcho);
    fixture.port.silent = false;
    fixture.port.Clear();
    fixture.Add(0x1234);
    EXPECT_EQ(OWReset(), 1) << "the chip, once it answers, is restarted and serves";
    EXPECT_EQ(OWGetLastError(), ErrNone);
    EXPECT_EQ(fixture.port.Written().front(), 0x00);
    ASSERT_EQ(OWClose(), 1);
  }
  {
    // A port that never stops sending fails the exchanges, not the open,
    // and is no failed port: it took every setting and every write.
    ChipBehindPort fixture;
    fixture.port.streamEveryUs = 2000;
    ASSERT_EQ(OWOpen("/dev/ttyUSB0"), 1);
    EXPECT_EQ(OWReset(), 0);
    EXPECT_EQ(OWGetLastError(), ErrNoEcho);
    ASSERT_EQ(OWClose(), 1);
  }
  {
    ChipBehindPort fixture;
    fixture.port.applyOk = [](std::uint32_t baud) { return baud != kChipBreakBaud; };
    EXPECT_EQ(OWOpen("/dev/ttyUSB0"), 0);
    EXPECT_EQ(OWGetLastError(), ErrPortIo);
    EXPECT_TRUE(fixture.port.restored);
    EXPECT_EQ(OWPort(), 0);
  }
}

// ---- The choice of master ---------------------------------------------------

struct ChoiceCase {
  const char* value;  // nullptr: unset
  bool opens;
  std::int32_t adapter;  // OWAdapter while open
};

void PrintTo(const ChoiceCase& c, std::ostream* out) { *out << (c.value != nullptr ? c.value : "unset"); }

class AdapterChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(AdapterChoice, FollowsTheVariableAndRefusesAnUnknownName) {
  const ChoiceCase& c = GetParam();
  AdapterVariable adapter(c.value);
  ChipBehindPort fixture;
  EXPECT_EQ(OWAdapter(), 0);
  EXPECT_EQ(OWOpen("/dev/ttyUSB0"), c.opens ? 1 : 0);
  if (!c.opens) {
    EXPECT_EQ(OWGetLastError(), ErrAdapterSetting);
    EXPECT_EQ(fixture.port.Count(K::Open), 0u) << "refused before the port is touched";
    EXPECT_EQ(OWAdapter(), 0);
    return;
  }
  EXPECT_EQ(OWAdapter(), c.adapter);
  if (c.adapter == 1) {
    // The passive master's open is as it was: settings, no byte on the line.
    EXPECT_EQ(fixture.port.Written(), Bytes{});
    EXPECT_EQ(fixture.port.Bauds(), (std::vector<std::uint32_t>{9600}));
  }
  EXPECT_EQ(OWClose(), 1);
  EXPECT_EQ(OWAdapter(), 0);
}

// Unset, empty and auto probe the port, and find the chip behind it; the
// values are taken in any case.
INSTANTIATE_TEST_SUITE_P(Table, AdapterChoice,
                         ::testing::Values(ChoiceCase{nullptr, true, 2}, ChoiceCase{"auto", true, 2},
                                           ChoiceCase{"Auto", true, 2}, ChoiceCase{"", true, 2},
                                           ChoiceCase{"passive", true, 1}, ChoiceCase{"PASSIVE", true, 1},
                                           ChoiceCase{"ds2480b", true, 2}, ChoiceCase{"DS2480B", true, 2},
                                           ChoiceCase{"ds9490", false, 0}, ChoiceCase{"garbage", false, 0},
                                           ChoiceCase{"ds2480b ", false, 0}, ChoiceCase{"passive\n", false, 0}),
                         [](const ::testing::TestParamInfo<ChoiceCase>& info) {
                           return info.param.value == nullptr ? std::string("unset")
                                                              : CaseName(std::string("v_") + info.param.value);
                         });

// ---- Detection --------------------------------------------------------------

// What answers the probe at open, with WIRELINK_ADAPTER unset, and what the
// driver makes of it.
struct DetectCase {
  const char* what;
  void (*setup)(ChipBehindPort& fixture);
  std::int32_t adapter;
  Bytes written;  // at open
  // With the passive master after the probe alone: whether its first call
  // waits for a quiet line (the answer was no echo, or the line went on
  // sending after it).
  bool outOfStep = false;
};

void PrintTo(const DetectCase& c, std::ostream* out) { *out << c.what; }

class Detection : public ::testing::TestWithParam<DetectCase> {};

// No chip: the port loops each byte back, or echoes as scripted.
void NoChip(ChipBehindPort& f) { f.port.chip = nullptr; }

// After a silent probe: the calibration and the setup, with no break (the
// probe was the break, or the calibration itself).
const Bytes kCalibration = {0xC1, 0x17, 0x45, 0x5B, 0x3F, 0xC5};
const Bytes kRestart = {0x00, 0xC1, 0x17, 0x45, 0x5B, 0x3F, 0xC5};

Bytes ProbeThen(const Bytes& rest) {
  Bytes bytes(rest.size() + 1, 0xC1);
  std::copy(rest.begin(), rest.end(), bytes.begin() + 1);
  return bytes;
}

TEST_P(Detection, PicksTheMasterByTheProbesAnswer) {
  const DetectCase& c = GetParam();
  AdapterVariable adapter(nullptr);
  ChipBehindPort fixture;
  c.setup(fixture);
  ASSERT_EQ(OWOpen("/dev/ttyUSB0"), 1);
  EXPECT_EQ(OWGetLastError(), ErrNone);
  EXPECT_EQ(OWAdapter(), c.adapter);
  EXPECT_EQ(OWAdapterRevision(), c.adapter == 2 ? 3 : 0) << "the model's chip is revision 3";
  EXPECT_EQ(fixture.port.Written(), c.written);
  const bool broke =
      c.written.size() >= kRestart.size() && std::equal(kRestart.rbegin(), kRestart.rend(), c.written.rbegin());
  const std::vector<std::uint32_t> bauds = fixture.port.Bauds();
  EXPECT_EQ(std::count(bauds.begin(), bauds.end(), kChipBreakBaud) != 0, broke);
  if (c.written.size() == 1) {
    EXPECT_EQ(Driver().PortOutOfStep, c.outOfStep);
    EXPECT_EQ(Driver().PortEchoesOwed, 0u);
  }
  ASSERT_EQ(OWClose(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Detection,
    ::testing::Values(DetectCase{"a passive echo", NoChip, 1, Bytes{0xC1}},
                      DetectCase{"a passive echo with bits cleared",
                                 [](ChipBehindPort& f) {
                                   NoChip(f);
                                   f.port.script = {Echo{0x80}};
                                 },
                                 1, Bytes{0xC1}},
                      // Calibrated, at 9600 baud, in command mode: no break;
                      // its configuration waits for the first exchange.
                      DetectCase{"a chip in command mode answering its reset response",
                                 [](ChipBehindPort& f) {
                                   std::vector<owsim::ChipResponse> none;
                                   f.chip.Receive(0xC1, 9600, 0, &none);  // calibrated by an earlier program
                                   ASSERT_TRUE(f.chip.Calibrated());
                                 },
                                 2, Bytes{0xC1}},
                      DetectCase{"silence from a chip calibrated by the probe", [](ChipBehindPort&) {}, 2,
                                 ProbeThen(kCalibration)},
                      DetectCase{"silence from a chip at 115200 baud, which took the probe for a break",
                                 [](ChipBehindPort& f) {
                                   std::vector<owsim::ChipResponse> out;
                                   f.chip.Receive(0xC1, 9600, 0, &out);
                                   f.chip.Receive(0x77, 9600, 2'000, &out);  // parameter 7, value 3: 115200 baud
                                   ASSERT_EQ(f.chip.Baud(), 115200u);
                                 },
                                 2, ProbeThen(kCalibration)},
                      DetectCase{"silence, then nothing",
                                 [](ChipBehindPort& f) {
                                   NoChip(f);
                                   f.port.silent = true;
                                 },
                                 1, ProbeThen(kCalibration)},
                      DetectCase{"silence, then what no chip answers, then the restart",
                                 [](ChipBehindPort& f) {
                                   NoChip(f);
                                   f.port.script = {std::nullopt, Echo{0x99}};
                                   f.port.silent = false;
                                 },
                                 1,
                                 [] {
                                   Bytes bytes = ProbeThen(kCalibration);
                                   bytes.insert(bytes.end(), kRestart.begin(), kRestart.end());
                                   return bytes;
                                 }()},
                      DetectCase{"a damaged answer",
                                 [](ChipBehindPort& f) {
                                   NoChip(f);
                                   f.port.script = {Echo{0x3E}};
                                 },
                                 1, Bytes{0xC1}, true},
                      // A program killed in mid-block: its slot echoes keep
                      // coming through a USB adapter, and 0xFF has the form
                      // of a reset response.
                      DetectCase{"a killed predecessor's slot echoes ahead of the echo",
                                 [](ChipBehindPort& f) {
                                   NoChip(f);
                                   f.port.latencyUs = 16'000;
                                   for (std::uint64_t us = 1'000; us <= 40'000; us += 1'000) f.port.Inject(0xFF, us);
                                 },
                                 1, Bytes{0xC1}, true},
                      DetectCase{"a reset response and then more bytes",
                                 [](ChipBehindPort& f) {
                                   NoChip(f);
                                   f.port.script = {Echo{0xCD}};
                                   f.port.Inject(0xF0, 30'000);
                                 },
                                 1, Bytes{0xC1}, true}),
    [](const ::testing::TestParamInfo<DetectCase>& info) { return CaseName(info.param.what); });

// A chip that answered the probe gets its configuration in front of the
// first exchange's bytes, one write and one round trip for both; a damaged
// configuration response fails that exchange, and the next restarts the chip.
TEST(Detection, AnAnsweredProbeSendsTheConfigurationWithTheFirstExchange) {
  for (bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged" : "clean");
    AdapterVariable adapter(nullptr);
    ChipBehindPort fixture;
    fixture.Add(0x1234);
    std::vector<owsim::ChipResponse> none;
    fixture.chip.Receive(0xC1, 9600, 0, &none);  // calibrated by an earlier program
    ASSERT_EQ(OWOpen("/dev/ttyUSB0"), 1);
    ASSERT_EQ(OWAdapter(), 2);
    fixture.port.Clear();
    const std::size_t writes = fixture.port.writeCalls;
    if (damaged) fixture.port.script = {Echo{0x16}, Echo{0x44}, Echo{0x5B}};  // the write-1 time's response spoiled
    EXPECT_EQ(OWReset(), damaged ? 0 : 1);
    if (!damaged) {
      EXPECT_EQ(fixture.port.Written(), (Bytes{0x17, 0x45, 0x5B, 0x3F, 0xC5}));
      EXPECT_EQ(fixture.port.writeCalls, writes + 1) << "one write";
      EXPECT_EQ(fixture.chip.Stats().breaks, 0u);
    } else {
      EXPECT_EQ(OWGetLastError(), ErrNoEcho);
      fixture.port.script.clear();
      EXPECT_EQ(OWReset(), 1) << "the chip, restarted, serves";
      EXPECT_EQ(fixture.chip.Stats().breaks, 1u);
    }
    EXPECT_EQ(OWClose(), 1);
  }
}

// A port with nothing behind it fails the first call with ErrNoEcho, as
// without the probe, and the probe and the restart cost it at most one echo
// deadline more than an open that takes the passive adapter for granted.
TEST(Detection, NothingBehindThePortCostsAtMostOneDeadlineMore) {
  std::uint64_t usedUs[2] = {};
  for (int probed = 0; probed < 2; ++probed) {
    AdapterVariable adapter(probed != 0 ? nullptr : "passive");
    ChipBehindPort fixture;
    NoChip(fixture);
    fixture.port.silent = true;
    ASSERT_EQ(OWOpen("/dev/ttyUSB0"), 1);
    EXPECT_EQ(OWAdapter(), 1);
    EXPECT_EQ(OWReset(), 0);
    EXPECT_EQ(OWGetLastError(), ErrNoEcho);
    usedUs[probed] = fixture.port.nowUs;
    ASSERT_EQ(OWClose(), 1);
  }
  std::printf("nothing behind the port: open and first reset %llu us, with the probe %llu us\n",
              static_cast<unsigned long long>(usedUs[0]), static_cast<unsigned long long>(usedUs[1]));
  EXPECT_LE(usedUs[1], usedUs[0] + std::uint64_t{kEchoDeadlineMs} * 1000);
}

// ---- Reset responses --------------------------------------------------------

struct ResetCase {
  const char* what;
  std::vector<Echo> responses;  // for the reset command, then for the restart's bytes
  bool silentAfter;             // nothing answers once the script has run dry
  bool presence;
  std::int32_t error;
};

void PrintTo(const ResetCase& c, std::ostream* out) { *out << c.what; }

class ResetResponses : public Ds2480b, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(ResetResponses, AreJudgedByTheirLowBitsAndTheirForm) {
  const ResetCase& c = GetParam();
  port.script.assign(c.responses.begin(), c.responses.end());
  port.silent = c.silentAfter;
  EXPECT_EQ(OWReset(), c.presence ? 1 : 0);
  EXPECT_EQ(OWGetLastError(), c.error);
  EXPECT_EQ(Written().front(), kChipReset);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ResetResponses,
    ::testing::Values(ResetCase{"presence", {0xCD}, false, true, ErrNone},
                      ResetCase{"alarming presence", {0xCE}, false, true, ErrNone},
                      ResetCase{"no presence", {0xCF}, false, false, ErrNone},
                      ResetCase{"a short", {0xCC}, false, false, ErrNone},
                      ResetCase{"programming voltage and presence", {0xED}, false, true, ErrNone},
                      ResetCase{"another revision", {0xD1}, false, true, ErrNone},
                      // A response lost or damaged is a failed exchange on a
                      // port that works, tried again by the caller; never a
                      // failed port, nor a bus without devices.
                      ResetCase{"a passive echo of the command", {0xC5}, false, false, ErrNoEcho},
                      ResetCase{"a damaged byte", {0x4D}, false, false, ErrNoEcho},
                      ResetCase{
                          "no response from a chip that answers its restart", {std::nullopt}, false, false, ErrNoEcho},
                      ResetCase{"no response at all", {std::nullopt}, true, false, ErrNoEcho}),
    [](const ::testing::TestParamInfo<ResetCase>& info) { return CaseName(info.param.what); });

// Only a port that refuses the write is a failed port.
TEST_F(Ds2480b, AResetWriteThePortRefusesIsAFailedPort) {
  port.failWrites = {port.WriteCount()};
  EXPECT_EQ(OWReset(), 0);
  EXPECT_EQ(OWGetLastError(), ErrPortIo);
}

// The revision is the last reset response's, bits 4-2; 0 with no port or a
// passive adapter.
TEST_F(Ds2480b, TheRevisionIsTheLastResetResponses) {
  EXPECT_EQ(OWAdapterRevision(), 3) << "from the restart at open";
  EXPECT_EQ(OWGetLastError(), ErrNone);
  for (const auto& [response, revision] : {std::pair<std::uint8_t, int>{0xD1, 4}, {0xFD, 7}, {0xCD, 3}, {0xC5, 3}}) {
    port.script = {Echo{response}};
    (void)OWReset();
    (void)OWGetLastError();
    EXPECT_EQ(OWAdapterRevision(), revision) << "after " << int{response} << " (no reset response keeps the last)";
    port.script.clear();
  }
  ASSERT_EQ(OWClose(), 1);
  EXPECT_EQ(OWAdapterRevision(), 0);
  AdapterVariable passive("passive");
  ASSERT_EQ(OWOpen("/dev/ttyUSB0"), 1);
  EXPECT_EQ(OWAdapterRevision(), 0);
}

// After a damaged response the link is out of step: the next exchange
// restarts the chip before it trusts a response again.
TEST_F(Ds2480b, ADamagedResetResponseRestartsTheChipBeforeTheNextReset) {
  Add(0x77);
  port.script = {Echo{0x00}};
  EXPECT_EQ(OWReset(), 0);
  EXPECT_EQ(OWGetLastError(), ErrNoEcho);
  port.Clear();
  EXPECT_EQ(OWReset(), 1);
  EXPECT_EQ(OWGetLastError(), ErrNone);
  EXPECT_EQ(Written(), (Bytes{0x00, 0xC1, 0x17, 0x45, 0x5B, 0x3F, 0xC5, 0xC5}));
}

// ---- Blocks -----------------------------------------------------------------

TEST_F(Ds2480b, ABlockIsOneWriteInDataModeWithEveryE3Doubled) {
  const RomCode rom = Add(0xE3E3E3);
  ASSERT_EQ(OWReset(), 1);
  port.Clear();
  const std::size_t writes = port.writeCalls;
  std::uint8_t block[9] = {0x33, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_EQ(OWBlock(block, 9), 1);
  EXPECT_EQ(OWGetLastError(), ErrNone);
  EXPECT_EQ(port.writeCalls - writes, 1u);
  EXPECT_EQ(Written(), (Bytes{kChipDataMode, 0x33, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_TRUE(std::equal(rom.begin(), rom.end(), block + 1));

  // Bytes of 0xE3 go twice and read back once; the chip is left in data
  // mode, so the next block needs no switch.
  port.Clear();
  std::uint8_t escaped[4] = {0xE3, 0x00, 0xE3, 0xE3};
  ASSERT_EQ(OWBlock(escaped, 4), 1);
  EXPECT_EQ(Written(), (Bytes{0xE3, 0xE3, 0x00, 0xE3, 0xE3, 0xE3, 0xE3}));
  EXPECT_EQ(Bytes(escaped, escaped + 4), (Bytes{0xE3, 0x00, 0xE3, 0xE3}));
  EXPECT_EQ(chip.Stats().dataBytes, 9u + 4u);

  // A reset goes back to command mode in the same write.
  port.Clear();
  ASSERT_EQ(OWReset(), 1);
  EXPECT_EQ(Written(), (Bytes{kChipCommandMode, kChipReset}));
  EXPECT_EQ(port.writeCalls, writes + 3);
}

// The longest block, every byte doubled, is still one write within the
// write deadline at 9600 baud, and its responses one round trip.
TEST_F(Ds2480b, TheLongestBlockOfE3IsOneWrite) {
  std::vector<std::uint8_t> block(OWBlockMaxLength, 0xE3);
  const std::size_t writes = port.writeCalls;
  ASSERT_EQ(OWBlock(block.data(), OWBlockMaxLength), 1) << "code " << OWGetLastError();
  EXPECT_EQ(port.writeCalls - writes, 1u);
  EXPECT_EQ(Written().size(), 2u * OWBlockMaxLength + 1);
  EXPECT_EQ(block, std::vector<std::uint8_t>(OWBlockMaxLength, 0xE3));
  EXPECT_EQ(chip.Stats().dataBytes, std::uint64_t{OWBlockMaxLength});
  EXPECT_EQ(chip.Stats().overruns, 0u);
}

TEST_F(Ds2480b, AScratchpadReadByMatchRomHasItsCrc) {
  Add(0x1111);
  const RomCode rom = Add(0x2222);
  ASSERT_EQ(OWReset(), 1);
  std::uint8_t block[19] = {0x55};
  std::copy(rom.begin(), rom.end(), block + 1);
  block[9] = 0xBE;
  std::memset(block + 10, 0xFF, 9);
  ASSERT_EQ(OWBlock(block, sizeof block), 1);
  EXPECT_EQ(testsupport::Crc8(block + 10, 9), 0);
}

TEST_F(Ds2480b, BytesThroughSendAndResiveAreDataBytes) {
  const RomCode rom = Add(0x3333);
  ASSERT_EQ(OWReset(), 1);
  const std::size_t reads = port.Count(K::Read);
  ASSERT_EQ(OWSend(0x33), 1);
  EXPECT_EQ(port.Count(K::Read), reads) << "a byte written waits for no response";
  std::uint8_t code[8] = {};
  for (auto& b : code) ASSERT_EQ(OWResive(&b), 1);
  EXPECT_TRUE(std::equal(rom.begin(), rom.end(), code));
  EXPECT_EQ(chip.Stats().bitCommands, 0u);
  EXPECT_EQ(chip.Stats().dataBytes, 9u);
}

TEST_F(Ds2480b, SlotsThatAreNoWholeByteAreSingleBitCommands) {
  const std::uint8_t bits[3] = {1, 0, 1};
  std::uint8_t read[3] = {9, 9, 9};
  ASSERT_EQ(Ds2480bMaster().TouchBits(bits, 3, read), 3);
  EXPECT_EQ(Bytes(read, read + 3), (Bytes{1, 0, 1}));
  EXPECT_EQ(Written(), (Bytes{kChipBitOne, kChipBitZero, kChipBitOne}));
  EXPECT_EQ(chip.Stats().bitCommands, 3u);
}

// A response lost, late or damaged fails the block and never gives a wrong
// byte; the next block restarts the chip and reads right.
struct BlockFaultCase {
  const char* what;
  void (*fault)(FakeSerialPort& port);
};

void PrintTo(const BlockFaultCase& c, std::ostream* out) { *out << c.what; }

class BlockFaults : public Ds2480b, public ::testing::WithParamInterface<BlockFaultCase> {};

TEST_P(BlockFaults, FailTheBlockAndTheNextReadsRight) {
  const RomCode rom = Add(0x4444);
  ASSERT_EQ(OWReset(), 1);
  GetParam().fault(port);
  std::uint8_t block[9] = {0x33, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(OWBlock(block, 9), 0);
  EXPECT_EQ(OWGetLastError(), ErrNone);
  port.dropEchoes.clear();
  port.delayEchoes.clear();
  port.script.clear();
  ASSERT_EQ(OWReset(), 1);
  std::uint8_t again[9] = {0x33, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_EQ(OWBlock(again, 9), 1);
  EXPECT_TRUE(std::equal(rom.begin(), rom.end(), again + 1));
}

INSTANTIATE_TEST_SUITE_P(
    Table, BlockFaults,
    ::testing::Values(
        // The writes counted from here: the switch to data mode, then the bytes.
        BlockFaultCase{"a lost response", [](FakeSerialPort& p) { p.dropEchoes = {p.WriteCount() + 4}; }},
        BlockFaultCase{"a late response",
                       [](FakeSerialPort& p) {
                         p.delayEchoes = {{p.WriteCount() + 9, 80'000}};
                       }},
        BlockFaultCase{"a 1 read where 0 was written",
                       [](FakeSerialPort& p) {
                         p.script = {std::nullopt, Echo{0x34}, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
                       }},
        BlockFaultCase{"a write the port does not take",
                       [](FakeSerialPort& p) { p.failWrites = {p.WriteCount() + 5}; }}),
    [](const ::testing::TestParamInfo<BlockFaultCase>& info) { return CaseName(info.param.what); });

// ---- The search -------------------------------------------------------------

TEST_F(Ds2480b, TheSearchFindsEveryDeviceOncePassByPass) {
  std::vector<RomCode> expected;
  for (std::uint64_t serial : {0x1ull, 0x2ull, 0x8000ull, 0xE3E3ull, 0xFFFFFFFFFFFFull}) {
    expected.push_back(Add(serial));
  }
  expected.push_back(Add(0x55, DeviceKind::DS18S20));
  std::sort(expected.begin(), expected.end(), testsupport::BusOrderLess);
  SearchState state;
  std::memset(&state, 0xA5, sizeof state);
  bool ran = false;
  const std::vector<RomCode> found = testsupport::ListDevices(state, 20, &ran);
  EXPECT_TRUE(ran);
  EXPECT_EQ(found, expected);
  EXPECT_EQ(chip.Stats().searchSteps, expected.size());
  EXPECT_EQ(chip.Stats().bitCommands, 0u);
  EXPECT_FALSE(chip.SearchAccelerator()) << "the accelerator is off after each pass";
}

// The reset, the Search ROM command and the accelerator's pass are one
// write, whose responses are taken together: one round trip a step.
TEST_F(Ds2480b, ASearchStepIsOneWriteOfTheResetTheCommandAndThePass) {
  std::set<Bytes> codes;
  for (std::uint64_t serial : {0x10, 0x20, 0x30}) {
    const RomCode rom = Add(serial);
    codes.emplace(rom.begin(), rom.end());
  }
  std::set<Bytes> found;
  SearchState state{};
  for (int step = 0; step < 3; ++step) {
    SCOPED_TRACE(step);
    port.Clear();
    const std::size_t writes = port.writeCalls;
    ASSERT_EQ(step == 0 ? OWFindFirst(&state) : OWFindNext(&state), 1);
    EXPECT_EQ(state.Found, 1);
    EXPECT_EQ(port.writeCalls - writes, 1u);
    const Bytes written = Written();
    ASSERT_EQ(written.size(), 6u + 16u + 2u);
    EXPECT_EQ(Bytes(written.begin(), written.begin() + 6),
              (Bytes{kChipReset, kChipDataMode, 0xF0, kChipCommandMode, kChipSearchOn, kChipDataMode}));
    EXPECT_EQ(Bytes(written.end() - 2, written.end()), (Bytes{kChipCommandMode, kChipSearchOff}));
    found.emplace(state.RomCode, state.RomCode + 8);
  }
  EXPECT_EQ(state.LastDeviceFlag, 1);
  EXPECT_EQ(found, codes);
  EXPECT_EQ(chip.Stats().searchSteps, 3u);
}

// The reset's response is judged when the step's responses have come: a
// damaged one fails the step as a damaged reset does, and records nothing.
TEST_F(Ds2480b, ADamagedResetResponseInASearchStepFailsItAsAReset) {
  Add(0x40);
  std::vector<Echo> script(18, Echo{0xFF});
  script[0] = Echo{0x4D};
  port.script.assign(script.begin(), script.end());
  SearchState state{};
  EXPECT_EQ(OWFindFirst(&state), 0);
  EXPECT_EQ(OWGetLastError(), ErrNoEcho);
  EXPECT_EQ(state.Found, 0);
  EXPECT_EQ(state.LastDiscrepancy, 0);
  port.script.clear();
  EXPECT_EQ(OWFindFirst(&state), 1);
  EXPECT_EQ(state.Found, 1);
}

TEST_F(Ds2480b, AnEmptyBusIsASearchThatRanAndFoundNothing) {
  SearchState state{};
  EXPECT_EQ(OWFindFirst(&state), 1);
  EXPECT_EQ(state.Found, 0);
  EXPECT_EQ(OWGetLastError(), ErrNone);
}

// Passes scripted after the search command (in data mode): the answers to
// the switch to command mode, the accelerator on, the switch to data mode,
// the 16 bytes, the switch back and the accelerator off.
std::vector<Echo> PassScript(const std::array<std::uint8_t, 16>& responses) {
  std::vector<Echo> script = {std::nullopt, std::nullopt, std::nullopt};
  script.insert(script.end(), responses.begin(), responses.end());
  script.push_back(std::nullopt);
  script.push_back(std::nullopt);
  return script;
}

struct PassCase {
  const char* what;
  std::array<std::uint8_t, kRomBits> branches;
  std::array<std::uint8_t, 16> responses;
  bool passes;
  int done;
  SearchBits first;  // read at position 0
  SearchBits last;   // read at the last position done
};

void PrintTo(const PassCase& c, std::ostream* out) { *out << c.what; }

class SearchPasses : public Ds2480b, public ::testing::WithParamInterface<PassCase> {};

TEST_P(SearchPasses, AreDecodedFromTheDirectionAndTheFlag) {
  const PassCase& c = GetParam();
  (void)OWReset();  // an empty bus: the pass's answers are scripted
  ASSERT_EQ(OWSend(0xF0), 1);
  port.Clear();
  const std::vector<Echo> script = PassScript(c.responses);
  port.script.assign(script.begin(), script.end());
  SearchBits read[kRomBits] = {};
  int done = -1;
  EXPECT_EQ(Ds2480bMaster().SearchPass(c.branches.data(), read, &done), c.passes);
  EXPECT_EQ(done, c.done);
  if (done > 0) {
    EXPECT_EQ(read[0].id, c.first.id);
    EXPECT_EQ(read[0].cmp, c.first.cmp);
    EXPECT_EQ(read[done - 1].id, c.last.id);
    EXPECT_EQ(read[done - 1].cmp, c.last.cmp);
  }
  // The packet carries the branches in the odd bits.
  const Bytes written = Written();
  ASSERT_GE(written.size(), 19u);
  EXPECT_EQ(Bytes(written.begin(), written.begin() + 3), (Bytes{kChipCommandMode, kChipSearchOn, kChipDataMode}));
  std::uint8_t first = 0;
  for (int i = 0; i < 4; ++i) first = static_cast<std::uint8_t>(first | (c.branches[i] << (2 * i + 1)));
  EXPECT_EQ(written[3], first);
}

std::array<std::uint8_t, kRomBits> Branches(std::uint8_t bit) {
  std::array<std::uint8_t, kRomBits> b{};
  b.fill(bit);
  return b;
}

std::array<std::uint8_t, 16> Responses(std::uint8_t first, std::uint8_t rest) {
  std::array<std::uint8_t, 16> r{};
  r.fill(rest);
  r[0] = first;
  return r;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SearchPasses,
    ::testing::Values(
        // 10 per position: direction 1, no flag: everybody has 1.
        PassCase{"all agree on 1", Branches(0), Responses(0xAA, 0xAA), true, 64, {1, 0}, {1, 0}},
        PassCase{"all agree on 0", Branches(1), Responses(0x00, 0x00), true, 64, {0, 1}, {0, 1}},
        // 01 at position 0: flagged, 0 taken as asked: the devices differ.
        PassCase{"a discrepancy taking 0", Branches(0), Responses(0xA9, 0xAA), true, 64, {0, 0}, {1, 0}},
        PassCase{"a discrepancy taking 1", Branches(1), Responses(0x03, 0x00), true, 64, {0, 0}, {0, 1}},
        // 11 where 0 was asked for: nobody answered, and the pass ends there.
        PassCase{"nobody at the first position", Branches(0), Responses(0xFF, 0xFF), true, 1, {1, 1}, {1, 1}},
        PassCase{"nobody from the third", Branches(0), Responses(0xF8, 0xFF), true, 3, {0, 1}, {1, 1}},
        // 01 where 1 was asked for: the chip never takes 0 against the host.
        PassCase{"a 0 taken where 1 was asked for", Branches(1), Responses(0x01, 0x00), false, 0, {0, 0}, {0, 0}}),
    [](const ::testing::TestParamInfo<PassCase>& info) { return CaseName(info.param.what); });

TEST_F(Ds2480b, ALostSearchResponseFailsThePassAndTheNextFindsTheDevice) {
  const RomCode rom = Add(0x6666);
  ASSERT_EQ(OWReset(), 1);
  // The reset, the search command, then the accelerator's bytes.
  port.dropEchoes = {port.WriteCount() + 2 + 3 + 7};
  SearchState state{};
  EXPECT_EQ(OWFindFirst(&state), 0);
  EXPECT_EQ(OWGetLastError(), ErrNone);
  port.dropEchoes.clear();
  EXPECT_EQ(OWFindFirst(&state), 1);
  EXPECT_EQ(state.Found, 1);
  EXPECT_TRUE(std::equal(rom.begin(), rom.end(), state.RomCode));
}

TEST_F(Ds2480b, TheTripletReadsTwoSlotsAndWritesTheBranch) {
  Add(0x0101);
  Add(0x0102);  // both DS18B20: family bit 0 is 0 in both
  ASSERT_EQ(OWReset(), 1);
  ASSERT_EQ(OWSend(0xF0), 1);
  port.Clear();
  SearchBits read{};
  ASSERT_TRUE(Ds2480bMaster().SearchTriplet(1, &read));
  EXPECT_EQ(read.id, 0);
  EXPECT_EQ(read.cmp, 1);
  EXPECT_EQ(Written(), (Bytes{kChipCommandMode, kChipBitOne, kChipBitOne, kChipBitZero}));
}

// ---- The strong pull-up ------------------------------------------------------

// A parasite-powered DS18B20 converts only under the strong pull-up, which
// follows the function command's last slot when the bytes since the reset
// were Skip ROM or Match ROM with its code, then Convert T or Copy
// Scratchpad, as the last byte of a write.
struct PullUpCase {
  const char* what;
  bool (*write)(const RomCode& rom);  // after a reset with presence
  bool pulled;                        // the strong pull-up follows
  bool converts;                      // a conversion was started
};

void PrintTo(const PullUpCase& c, std::ostream* out) { *out << c.what; }

class StrongPullUp : public Ds2480b, public ::testing::WithParamInterface<PullUpCase> {};

bool SendAll(std::initializer_list<std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) {
    if (OWSend(b) != 1) return false;
  }
  return true;
}

bool BlockOf(Bytes bytes) { return OWBlock(bytes.data(), static_cast<std::uint32_t>(bytes.size())) == 1; }

Bytes MatchRomThen(const RomCode& rom, std::initializer_list<std::uint8_t> rest) {
  Bytes bytes = {0x55};
  bytes.insert(bytes.end(), rom.begin(), rom.end());
  bytes.insert(bytes.end(), rest);
  return bytes;
}

TEST_P(StrongPullUp, FollowsAPoweredFunctionCommandAndTheNextCallEndsIt) {
  const PullUpCase& c = GetParam();
  const RomCode rom = MakeRomCode(owsim::PartOf(DeviceKind::DS18B20).family, 0x5150);
  owsim::DeviceOptions parasite;
  parasite.parasite = true;
  owsim::Thermometer& part = bus.Attach(DeviceKind::DS18B20, rom, 21.5, parasite);
  ASSERT_EQ(OWReset(), 1);
  port.Clear();
  ASSERT_TRUE(c.write(rom)) << "code " << OWGetLastError();
  EXPECT_EQ(OWGetLastError(), ErrNone);
  EXPECT_EQ(chip.PullingUp(), c.pulled);
  EXPECT_EQ(chip.Stats().strongPullUps, c.pulled ? 1u : 0u);
  const Bytes written = Written();
  if (c.pulled) {
    // The command's eight slots as single bits, the last with the pull-up.
    ASSERT_GE(written.size(), 9u);
    std::uint8_t command = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      const std::uint8_t bit = written[written.size() - 8 + i];
      EXPECT_EQ(bit & ~(kChipBitOne ^ kChipBitZero) & ~kChipBitPullUp, kChipBitZero) << "a single-bit command";
      EXPECT_EQ((bit & kChipBitPullUp) != 0, i == 7) << "the pull-up after the last slot only";
      if (bit & (kChipBitOne ^ kChipBitZero)) command = static_cast<std::uint8_t>(command | (1u << i));
    }
    EXPECT_TRUE(command == 0x44 || command == 0x48) << int{command};
  }

  // The host is silent while the part converts; the next reset ends the
  // pull-up with the termination, in the same write.
  port.nowUs += 800'000;
  port.Clear();
  ASSERT_EQ(OWReset(), 1);
  EXPECT_EQ(OWGetLastError(), ErrNone);
  EXPECT_FALSE(chip.PullingUp());
  const Bytes reset = Written();
  ASSERT_FALSE(reset.empty());
  EXPECT_EQ(reset.front() == kChipTermination, c.pulled);
  EXPECT_EQ(reset.back(), kChipReset);
  EXPECT_EQ(part.Supply().conversionsCompleted, c.pulled && c.converts ? 1u : 0u);
  EXPECT_EQ(part.Supply().conversionsLost, !c.pulled && c.converts ? 1u : 0u);
  if (c.pulled && c.converts) {
    Bytes read = MatchRomThen(rom, {0xBE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    ASSERT_EQ(OWBlock(read.data(), static_cast<std::uint32_t>(read.size())), 1);
    EXPECT_EQ(testsupport::Crc8(&read[10], 9), 0);
    EXPECT_EQ(static_cast<std::int16_t>(read[10] | read[11] << 8), 344);  // 21.5 * 16
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, StrongPullUp,
    ::testing::Values(PullUpCase{"Skip ROM and Convert T in a block",
                                 [](const RomCode&) {
                                   return BlockOf({0xCC, 0x44});
                                 },
                                 true, true},
                      PullUpCase{"Match ROM and Convert T in a block",
                                 [](const RomCode& rom) { return BlockOf(MatchRomThen(rom, {0x44})); }, true, true},
                      PullUpCase{"Skip ROM and Convert T by byte calls",
                                 [](const RomCode&) {
                                   return SendAll({0xCC, 0x44});
                                 },
                                 true, true},
                      PullUpCase{"Match ROM by byte calls and Convert T in a block",
                                 [](const RomCode& rom) {
                                   return SendAll({0x55}) && BlockOf(Bytes(rom.begin(), rom.end())) && BlockOf({0x44});
                                 },
                                 true, true},
                      PullUpCase{"Skip ROM and Copy Scratchpad",
                                 [](const RomCode&) {
                                   return BlockOf({0xCC, 0x48});
                                 },
                                 true, false},
                      PullUpCase{"Convert T not the last byte of the write",
                                 [](const RomCode&) {
                                   return BlockOf({0xCC, 0x44, 0xFF});
                                 },
                                 false, true},
                      PullUpCase{"Read Scratchpad",
                                 [](const RomCode&) {
                                   return BlockOf({0xCC, 0xBE, 0xFF});
                                 },
                                 false, false},
                      PullUpCase{"Read ROM and Convert T",
                                 [](const RomCode&) {
                                   return BlockOf({0x33, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x44});
                                 },
                                 true, true},
                      PullUpCase{"Convert T with no ROM command", [](const RomCode&) { return BlockOf({0x44}); }, false,
                                 false},
                      PullUpCase{"Convert T behind a Match ROM code cut short",
                                 [](const RomCode& rom) {
                                   return BlockOf({0x55, rom[0], rom[1], 0x44});
                                 },
                                 false, false}),
    [](const ::testing::TestParamInfo<PullUpCase>& info) { return CaseName(info.param.what); });

// The pulse response that the termination brings is judged like any other:
// lost or damaged, it fails the reset that ended the pull-up, which restarts
// the chip as for a lost reset response, and the next reset serves.
TEST_F(Ds2480b, ALostOrDamagedPulseResponseFailsTheNextCallAndTheChipIsRestarted) {
  Add(0x7171);
  for (bool lost : {true, false}) {
    SCOPED_TRACE(lost ? "lost" : "damaged");
    ASSERT_EQ(OWReset(), 1);
    ASSERT_TRUE(BlockOf({0xCC, 0x44}));
    ASSERT_TRUE(chip.PullingUp());
    if (lost) {
      port.dropEchoes = {port.WriteCount()};
    } else {
      port.script = {Echo{0x12}, Echo{0xCD}};
    }
    const std::uint64_t breaks = chip.Stats().breaks;
    EXPECT_EQ(OWReset(), 0);
    EXPECT_EQ(OWGetLastError(), ErrNoEcho);
    EXPECT_EQ(chip.Stats().breaks, breaks + 1) << "the chip restarted";
    EXPECT_FALSE(chip.PullingUp());
    port.dropEchoes.clear();
    port.script.clear();
    EXPECT_EQ(OWReset(), 1);
    EXPECT_EQ(OWGetLastError(), ErrNone);
  }
}

// At close a pull-up still held is ended, and its response taken in.
TEST_F(Ds2480b, CloseEndsAPullUpStillHeld) {
  Add(0x7272);
  ASSERT_EQ(OWReset(), 1);
  ASSERT_TRUE(BlockOf({0xCC, 0x44}));
  port.Clear();
  ASSERT_EQ(OWClose(), 1);
  EXPECT_FALSE(chip.PullingUp());
  EXPECT_EQ(Written(), (Bytes{kChipTermination}));
  EXPECT_EQ(port.Count(K::Read), 1u);
}

// ---- Close ------------------------------------------------------------------

TEST_F(Ds2480b, CloseTakesInWhatIsOwedAndLeavesCommandModeAt9600) {
  ASSERT_EQ(OWSend(0xCC), 1);  // a data byte whose response nobody waited for
  ASSERT_TRUE(chip.InDataMode());
  ASSERT_EQ(OWClose(), 1);
  EXPECT_EQ(Written(), (Bytes{kChipDataMode, 0xCC, kChipCommandMode}));
  EXPECT_EQ(port.Count(K::Read), 1u) << "the data byte's response was taken in";
  // The next program's first byte at 9600 baud is taken as a command.
  std::vector<owsim::ChipResponse> next;
  chip.Receive(kChipReset, 9600, port.nowUs + 10'000, &next);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_TRUE(ChipResetResponseValid(next[0].value));
  EXPECT_EQ(port.baud, 9600u);
  EXPECT_TRUE(port.restored);
}

}  // namespace
}  // namespace wirelink::testing
