// The DS2480B model byte by byte on a virtual clock: its modes, commands and
// response bytes as the chip's data sheet gives them, the strong pull-up's
// power for parasite parts, the rates and the break.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "bus_model.h"
#include "ds2480b.h"
#include "uart_frames.h"

namespace owsim {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kCalibrate = 0xC1;  // the reset command at standard speed
constexpr std::uint8_t kReset = 0xC1;
constexpr std::uint8_t kToData = 0xE1;
constexpr std::uint8_t kToCommand = 0xE3;
constexpr std::uint8_t kPresence = 0xCD;    // 11 0 011 01
constexpr std::uint8_t kNoPresence = 0xCF;  // 11 0 011 11
constexpr std::uint8_t kShort = 0xCC;       // 11 0 011 00

// The host's side of the chip: bytes written in bursts at a rate, the host
// waiting for the responses of each burst before it goes on.
class Host {
 public:
  Host() : chip(bus) { chip.PowerUp(0); }

  // Writes `bytes` at once at `baud` and returns the responses; the clock
  // moves on to when the last of them has gone out.
  Bytes Send(std::initializer_list<std::uint8_t> bytes, std::uint32_t baud = 9600) {
    return Send(Bytes(bytes), baud);
  }
  Bytes Send(const Bytes& bytes, std::uint32_t baud = 9600) {
    responses.clear();
    for (std::uint8_t b : bytes) chip.Receive(b, baud, nowUs, &responses);
    Bytes values;
    for (const ChipResponse& r : responses) {
      values.push_back(r.value);
      nowUs = std::max(nowUs, r.dueUs);
    }
    return values;
  }
  void Wait(std::uint64_t us) { nowUs += us; }

  Thermometer& Attach(DeviceKind kind, std::uint64_t serial, double celsius, bool parasite = false) {
    DeviceOptions options;
    options.parasite = parasite;
    return bus.Attach(kind, MakeRomCode(PartOf(kind).family, serial), celsius, options);
  }

  BusModel bus;
  Ds2480b chip;
  std::uint64_t nowUs = 0;
  std::vector<ChipResponse> responses;  // of the last burst, with their times
};

std::string Hex(const Bytes& bytes) {
  std::string text;
  for (std::uint8_t b : bytes) {
    static const char digits[] = "0123456789ABCDEF";
    if (!text.empty()) text += ' ';
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// ---- What a UART makes of a byte at another rate ------------------------------

TEST(UartFrames, AByteAtAnotherRateIsWhatTheReceiversSamplingFinds) {
  struct Case {
    const char* name;
    std::uint8_t sent;
    std::uint32_t tx;
    std::uint32_t rx;
    std::vector<UartFrame> frames;
  };
  for (const Case& c : {
           Case{"same rate", 0x5A, 9600, 9600, {{0x5A, false}}},
           Case{"00h at half the rate: low at the stop bit, a break", 0x00, 4800, 9600, {{0x00, true}}},
           Case{"FFh at half the rate: the start bit read twice", 0xFF, 4800, 9600, {{0xFE, false}}},
           Case{"9600 to 115200: each run of lows outlasts a frame", 0xC1, 9600, 115200, {{0x00, true}, {0x00, true}}},
           Case{"faster than the receiver: a short low", 0x00, 115200, 9600, {{0xFF, false}}},
           Case{"55h at 1200 to 115200: each low a frame of its own", 0x55, 1200, 115200,
                {{0x00, true}, {0x00, true}, {0x00, true}, {0x00, true}, {0x00, true}}},
           Case{"no rate", 0x00, 0, 9600, {}},
       }) {
    const UartFrames got = ReceiveAt(c.sent, c.tx, c.rx);
    ASSERT_EQ(got.count, c.frames.size()) << c.name;
    for (std::size_t i = 0; i < got.count; ++i) {
      EXPECT_EQ(got.frames[i].value, c.frames[i].value) << c.name << ", frame " << i;
      EXPECT_EQ(got.frames[i].stopLow, c.frames[i].stopLow) << c.name << ", frame " << i;
    }
  }
}

// ---- Power-up and calibration -------------------------------------------------

struct Write {
  std::uint8_t byte;
  std::uint32_t baud;
};

TEST(Ds2480b, AfterPowerUpOnlyAResetCommandAt9600CalibratesAndItGetsNoResponse) {
  struct Case {
    const char* name;
    std::vector<Write> writes;
    Bytes responses;  // to all of them
    bool calibrated;
  };
  for (const Case& c : {
           Case{"C1h calibrates", {{0xC1, 9600}}, {}, true},
           Case{"then a reset command is obeyed", {{0xC1, 9600}, {0xC1, 9600}}, {kNoPresence}, true},
           Case{"C5h, the reset at flexible speed, calibrates too", {{0xC5, 9600}, {0xC1, 9600}}, {kNoPresence}, true},
           Case{"another byte first is swallowed", {{0x17, 9600}, {0xC1, 9600}, {0xC1, 9600}}, {kNoPresence}, true},
           Case{"C1h at 19200 is no calibration", {{0xC1, 19200}}, {}, false},
       }) {
    Host host;
    Bytes got;
    for (const Write& w : c.writes) {
      const Bytes r = host.Send({w.byte}, w.baud);
      got.insert(got.end(), r.begin(), r.end());
    }
    EXPECT_EQ(Hex(got), Hex(c.responses)) << c.name;
    EXPECT_EQ(host.chip.Calibrated(), c.calibrated) << c.name;
  }
}

// ---- Modes --------------------------------------------------------------------

TEST(Ds2480b, DataModeSendsBytesAsSlotsAndE3hTwiceIsTheDataByteE3h) {
  struct Case {
    const char* name;
    Bytes sent;       // after the calibration, on an empty line
    Bytes responses;  // with nobody on the line a data byte reads back as written
    bool dataMode;
    std::uint64_t dataBytes;
  };
  for (const Case& c : {
           Case{"E1h: data mode, no response", {kToData}, {}, true, 0},
           Case{"a data byte", {kToData, 0x5A}, {0x5A}, true, 1},
           Case{"E3h E3h: one data byte E3h", {kToData, 0xE3, 0xE3}, {0xE3}, true, 1},
           Case{"E3h then a command: command mode", {kToData, 0xE3, kReset}, {kNoPresence}, false, 0},
           Case{"E3h then E1h: data mode again", {kToData, 0xE3, kToData, 0x0F}, {0x0F}, true, 1},
           Case{"E3h in command mode does nothing", {kToCommand, kReset}, {kNoPresence}, false, 0},
           Case{"F1h with no pulse does nothing", {0xF1, kReset}, {kNoPresence}, false, 0},
           Case{"a byte with bit 0 clear is no command", {0xC0, 0x00, kReset}, {kNoPresence}, false, 0},
       }) {
    Host host;
    host.Send({kCalibrate});
    EXPECT_EQ(Hex(host.Send(c.sent)), Hex(c.responses)) << c.name;
    EXPECT_EQ(host.chip.InDataMode(), c.dataMode) << c.name;
    EXPECT_EQ(host.chip.Stats().dataBytes, c.dataBytes) << c.name;
  }
}

// ---- Reset ----------------------------------------------------------------------

TEST(Ds2480b, TheResetResponseSaysPresenceNoneOrShortWithRevision3) {
  struct Case {
    const char* name;
    std::vector<DeviceKind> devices;
    bool parasite;
    bool shorted;
    std::uint8_t command;
    std::uint8_t response;
  };
  for (const Case& c : {
           Case{"a device", {DeviceKind::DS18B20}, false, false, 0xC1, kPresence},
           Case{"two devices", {DeviceKind::DS18B20, DeviceKind::DS18S20}, false, false, 0xC1, kPresence},
           Case{"nobody", {}, false, false, 0xC1, kNoPresence},
           Case{"a shorted line", {DeviceKind::DS18B20}, false, true, 0xC1, kShort},
           Case{"a D2 clone on parasite power holds the line low", {DeviceKind::DS18B20_D2}, true, false, 0xC1, kShort},
           Case{"flexible speed", {DeviceKind::DS18B20}, false, false, 0xC5, kPresence},
           Case{"overdrive: too short to reset a standard part", {DeviceKind::DS18B20}, false, false, 0xC9, kNoPresence},
       }) {
    Host host;
    std::uint64_t serial = 1;
    for (DeviceKind kind : c.devices) {
      DeviceOptions options;
      options.parasite = c.parasite;
      host.bus.Attach(kind, DefaultRomCode(kind, static_cast<unsigned>(serial++)), 20, options);
    }
    host.bus.SetShorted(c.shorted);
    host.Send({kCalibrate});
    EXPECT_EQ(Hex(host.Send({c.command})), Hex({c.response})) << c.name;
  }
}

// ---- Single bits --------------------------------------------------------------------

TEST(Ds2480b, ASingleBitAnswersWithTheCommandAndTheBitReadTwice) {
  struct Case {
    const char* name;
    bool device;       // a DS18B20 sending its Read ROM: the family code 28h starts with a 0
    std::uint8_t command;
    std::uint8_t response;
  };
  for (const Case& c : {
           Case{"write 1 on an empty line", false, 0x91, 0x93}, Case{"write 0", false, 0x81, 0x80},
           Case{"write 1 at flexible speed", false, 0x95, 0x97},
           Case{"a read slot the device holds low", true, 0x91, 0x90},
           Case{"a write-0 slot reads 0 whoever listens", true, 0x81, 0x80},
       }) {
    Host host;
    if (c.device) host.Attach(DeviceKind::DS18B20, 7, 20);
    host.Send({kCalibrate});
    host.Send({kReset, kToData, 0x33, kToCommand});  // Read ROM
    EXPECT_EQ(Hex(host.Send({c.command})), Hex({c.response})) << c.name;
    EXPECT_EQ(host.chip.Stats().bitCommands, 1u) << c.name;
  }
}

// ---- A data-mode block ----------------------------------------------------------

TEST(Ds2480b, ADataModeBlockReadsTheScratchpadAsTheDeviceHasIt) {
  Host host;
  auto& sensor = host.Attach(DeviceKind::DS18B20, 3, -10.125);
  sensor.SetConversionScale(0);
  host.Send({kCalibrate});
  EXPECT_EQ(Hex(host.Send({kReset, kToData, 0xCC, 0x44})), Hex({kPresence, 0xCC, 0x44}));
  const Bytes read = host.Send({kToCommand, kReset, kToData, 0xCC, 0xBE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                0xFF, 0xFF});
  ASSERT_EQ(read.size(), 12u);
  const auto pad = sensor.Scratchpad(host.nowUs);
  EXPECT_EQ(Hex(Bytes(read.begin() + 3, read.end())), Hex(Bytes(pad.begin(), pad.end())));
  EXPECT_EQ(read[3] | read[4] << 8, 0xFF5E) << "-10.125 degrees";
  EXPECT_EQ(host.chip.Stats().dataBytes, 13u);
  EXPECT_EQ(host.chip.Stats().resets, 2u);
}

// ---- The search accelerator -----------------------------------------------------

// One pass: F0h in data mode, the accelerator on, 16 bytes with the chosen
// path in the odd bits, the accelerator off. Returns the code found and the
// highest bit position where a discrepancy was taken the 0 way.
struct Pass {
  RomCode rom{};
  int lastZeroDiscrepancy = -1;
  bool error = false;  // r'63 and d63 both 1
};

Pass SearchPass(Host& host, const RomCode& path, int takeOneAt) {
  host.Send({kReset, kToData, 0xF0, kToCommand, 0xB5, kToData});  // the accelerator on, flexible speed
  Bytes request(16, 0);
  for (int n = 0; n < 64; ++n) {
    const bool r = n < takeOneAt ? ((path[n / 8] >> (n % 8)) & 1) != 0 : n == takeOneAt;
    if (r) request[n / 4] = static_cast<std::uint8_t>(request[n / 4] | (1u << (2 * (n % 4) + 1)));
  }
  const Bytes response = host.Send(request);
  host.Send({kToCommand, 0xA5});  // the accelerator off
  Pass pass;
  EXPECT_EQ(response.size(), 16u);
  if (response.size() != 16) return pass;
  for (int n = 0; n < 64; ++n) {
    const bool d = ((response[n / 4] >> (2 * (n % 4))) & 1) != 0;
    const bool r = ((response[n / 4] >> (2 * (n % 4) + 1)) & 1) != 0;
    if (r) pass.rom[n / 8] = static_cast<std::uint8_t>(pass.rom[n / 8] | (1u << (n % 8)));
    if (d && !r) pass.lastZeroDiscrepancy = n;
    if (n == 63) pass.error = d && r;
  }
  return pass;
}

TEST(Ds2480b, TheSearchAcceleratorFindsTwoDevicesOnePassEach) {
  Host host;
  const RomCode a = MakeRomCode(kFamilyDS18B20, 0x0000'0000'0101);
  const RomCode b = MakeRomCode(kFamilyDS18B20, 0x0000'0000'0111);  // bit 12 of the code is where they part
  host.bus.Attach(DeviceKind::DS18B20, a, 20);
  host.bus.Attach(DeviceKind::DS18B20, b, 21);
  host.Send({kCalibrate});

  const Pass first = SearchPass(host, RomCode{}, -1);
  EXPECT_FALSE(first.error);
  EXPECT_EQ(RomToString(first.rom), RomToString(a)) << "the 0 way at the discrepancy";
  ASSERT_GE(first.lastZeroDiscrepancy, 0);
  const Pass second = SearchPass(host, first.rom, first.lastZeroDiscrepancy);
  EXPECT_EQ(RomToString(second.rom), RomToString(b)) << "the 1 way at the last discrepancy";
  EXPECT_LT(second.lastZeroDiscrepancy, first.lastZeroDiscrepancy) << "no discrepancy left above: the last device";
  EXPECT_EQ(host.chip.Stats().searchSteps, 2u);
  EXPECT_FALSE(host.chip.SearchAccelerator());

  host.bus.Detach(a);
  host.bus.Detach(b);
  EXPECT_TRUE(SearchPass(host, RomCode{}, -1).error) << "nobody answers: the error mark in the last position";
}

// ---- Configuration ----------------------------------------------------------------

TEST(Ds2480b, EachParameterIsWrittenAndReadBackWithTheResponsesOfTheDataSheet) {
  struct Case {
    const char* name;
    std::uint8_t read;        // 0 000 PPP 1
    std::uint8_t atPowerUp;   // its response before any write: 0 000 VVV 0
    std::uint8_t write;       // 0 PPP VVV 1
    std::uint8_t written;     // its response: the command less bit 0
    std::uint8_t readBack;
  };
  for (const Case& c : {
           Case{"PDSRC 15 V/us, then 1.37", 0x03, 0x00, 0x17, 0x16, 0x06},
           Case{"PPD 512 us, then 64", 0x05, 0x08, 0x23, 0x22, 0x02},
           Case{"SPUD 524 ms, then infinite", 0x07, 0x08, 0x3F, 0x3E, 0x0E},
           Case{"W1LT 8 us, then 10", 0x09, 0x00, 0x45, 0x44, 0x04},
           Case{"DSO/W0RT 3 us, then 8", 0x0B, 0x00, 0x5B, 0x5A, 0x0A},
           Case{"LOAD 3.0 mA, then 2.1", 0x0D, 0x08, 0x63, 0x62, 0x02},
           Case{"RBR 9600, written 9600", 0x0F, 0x00, 0x71, 0x70, 0x00},
       }) {
    Host host;
    host.Send({kCalibrate});
    EXPECT_EQ(Hex(host.Send({c.read, c.write, c.read})), Hex({c.atPowerUp, c.written, c.readBack})) << c.name;
    host.Send({0x00}, 4800);  // a break: the master reset brings the defaults back
    host.Send({kCalibrate});
    EXPECT_EQ(Hex(host.Send({c.read})), Hex({c.atPowerUp})) << c.name << " after a break";
  }
  Host host;
  host.Send({kCalibrate, 0x17, 0x45});
  EXPECT_EQ(host.chip.Stats().configWrites, 2u);
}

// ---- Rates -----------------------------------------------------------------------

TEST(Ds2480b, ANewRateHoldsFromItsResponseOnAndTheOldOneNoLonger) {
  struct Case {
    std::uint8_t command;  // RBR
    std::uint32_t baud;
  };
  for (const Case& c : {Case{0x73, 19200}, Case{0x75, 57600}, Case{0x77, 115200}}) {
    Host host;
    host.Attach(DeviceKind::DS18B20, 1, 20);
    host.Send({kCalibrate});
    EXPECT_EQ(Hex(host.Send({c.command})), Hex({static_cast<std::uint8_t>(c.command & 0xFE)})) << c.baud;
    EXPECT_EQ(host.chip.Baud(), c.baud);
    EXPECT_EQ(Hex(host.Send({0x0F, kReset}, c.baud)), Hex({static_cast<std::uint8_t>(c.command & 0x0E), kPresence}))
        << c.baud << ": the rate read back, and a reset at it";
    EXPECT_EQ(Hex(host.Send({0x71}, c.baud)), Hex({0x70})) << c.baud << ": back to 9600";
    EXPECT_EQ(Hex(host.Send({kReset}, 9600)), Hex({kPresence})) << c.baud;
    EXPECT_EQ(host.chip.Stats().misframed, 0u) << c.baud;
    EXPECT_EQ(host.chip.Stats().breaks, 0u) << c.baud;
  }
}

// ---- The chip's one-byte buffer ---------------------------------------------------

TEST(Ds2480b, ABytePastTheOneWaitingWhileTheChipIsBusyIsLost) {
  struct Case {
    const char* name;
    Bytes setup;             // at 9600, after the calibration
    std::uint32_t baud;      // of the burst
    Bytes burst;
    std::size_t responses;   // to the burst
    std::uint64_t overruns;
  };
  for (const Case& c : {
           Case{"9600, regular speed: eight slots take less than a frame", {}, 9600,
                {kToData, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 6, 0},
           Case{"115200, regular speed: bytes come faster than their slots", {0x77}, 115200,
                {kToData, 0xFF, 0xFF, 0xFF, 0xFF}, 2, 2},
           Case{"115200, overdrive: the slots keep up", {0x77}, 115200, {0xC9, kToData, 0xFF, 0xFF, 0xFF, 0xFF}, 5,
                0},
           Case{"a finite pull-up: the next byte waits, the one after is lost", {0x31 /* SPUD 16.4 ms */}, 9600,
                {0x93, 0x91, 0x91}, 3, 1},
       }) {
    Host host;
    host.Send({kCalibrate});
    host.Send(c.setup);
    EXPECT_EQ(host.Send(c.burst, c.baud).size(), c.responses) << c.name;
    EXPECT_EQ(host.chip.Stats().overruns, c.overruns) << c.name;
  }
}

// ---- Breaks ------------------------------------------------------------------------

TEST(Ds2480b, AByteStillLowAtTheChipsStopBitIsABreakAndAMasterReset) {
  struct Case {
    const char* name;
    std::uint8_t rateCommand;  // RBR, or 0 to stay at 9600
    std::uint32_t chipBaud;
    std::uint8_t byte;
    std::uint32_t baud;
    std::uint64_t breaks;  // a run of lows each
  };
  for (const Case& c : {
           Case{"00h at 4800 to 9600", 0, 9600, 0x00, 4800, 1},
           Case{"80h at 9600 to 19200", 0x73, 19200, 0x80, 9600, 1},
           Case{"C1h at 9600 to 115200: two runs of lows", 0x77, 115200, 0xC1, 9600, 2},
           Case{"FFh at 4800 to 9600: high at the stop bit", 0, 9600, 0xFF, 4800, 0},
           Case{"00h at the chip's own rate", 0, 9600, 0x00, 9600, 0},
       }) {
    const bool isBreak = c.breaks > 0;
    Host host;
    host.Attach(DeviceKind::DS18B20, 1, 20);
    host.Send({kCalibrate, kToData, 0x55});  // in data mode, which only a master reset leaves silently
    if (c.rateCommand != 0) {
      host.Send({kToCommand, c.rateCommand});
      host.Send({kToData}, c.chipBaud);  // at the new rate: at the old one it would be a break itself
    }
    ASSERT_EQ(host.chip.Baud(), c.chipBaud) << c.name;
    host.Send({c.byte}, c.baud);
    EXPECT_EQ(host.chip.Stats().breaks, c.breaks) << c.name;
    EXPECT_EQ(host.chip.Calibrated(), !isBreak) << c.name;
    if (isBreak) {
      EXPECT_FALSE(host.chip.InDataMode()) << c.name;
      EXPECT_EQ(host.chip.Baud(), 9600u) << c.name;
      EXPECT_EQ(Hex(host.Send({kCalibrate, kReset})), Hex({kPresence})) << c.name << ": calibrated anew";
    }
  }
}

// ---- The strong pull-up and parasite power --------------------------------------

constexpr std::uint64_t kConversionUs = 750'000;
constexpr std::uint8_t kSpudInfinite = 0x3F;
constexpr std::uint8_t kSpud1048 = 0x3B;

// Convert T's eight bits as single-bit commands, the last with the strong
// pull-up (P) behind its slot.
Bytes ConvertBitByBit() {
  Bytes bits;
  for (int i = 0; i < 8; ++i) {
    const bool one = ((0x44 >> i) & 1) != 0;
    bits.push_back(static_cast<std::uint8_t>(0x81 | (one ? 0x10 : 0) | (i == 7 ? 0x02 : 0)));
  }
  return bits;
}

TEST(Ds2480b, AParasitePartConvertsUnderTheStrongPullUpAndLosesTheConversionWithoutIt) {
  struct Case {
    const char* name;
    bool parasite;
    std::vector<Bytes> bursts;  // after the calibration, Skip ROM sent and back in command mode
    std::uint64_t waitUs;       // before the burst that ends an infinite pull-up
    Bytes last;                 // that burst, or none
    bool converts;
  };
  const Bytes bits = ConvertBitByBit();
  for (const Case& c : {
           Case{"single bits, the last with P, ended by F1h", true, {{kSpudInfinite}, bits}, 800'000, {0xF1}, true},
           Case{"single bits with P for 1048 ms", true, {{kSpud1048}, bits}, 0, {}, true},
           Case{"single bits with P for the default 524 ms: too short", true, {bits}, 0, {}, false},
           Case{"F1h too soon", true, {{kSpudInfinite}, bits}, 500'000, {0xF1}, false},
           Case{"armed with EFh, then the data byte", true, {{kSpudInfinite, 0xEF, kToData}, {0x44}}, 800'000,
                {kToCommand, 0xED, 0xF1} /* ED disarms, with a pulse of its own */, true},
           Case{"the pulse command a frame after the data byte", true, {{kSpudInfinite, kToData, 0x44, kToCommand, 0xED}},
                800'000, {0xF1}, false},
           Case{"a data byte and no pull-up", true, {{kToData, 0x44, kToCommand}}, 800'000, {}, false},
           Case{"a powered part needs none", false, {{kToData, 0x44, kToCommand}}, 800'000, {}, true},
       }) {
    Host host;
    auto& sensor = host.Attach(DeviceKind::DS18B20, 5, 21.5, c.parasite);
    host.Send({kCalibrate, kReset, kToData, 0xCC, kToCommand});
    for (const Bytes& burst : c.bursts) host.Send(burst);
    host.Wait(c.waitUs);
    const Bytes ended = host.Send(c.last);
    host.Wait(kConversionUs);
    const Bytes pad = host.Send({kReset, kToData, 0xCC, 0xBE, 0xFF, 0xFF, kToCommand});
    ASSERT_EQ(pad.size(), 5u) << c.name;
    EXPECT_EQ(pad[3] | pad[4] << 8, c.converts ? 0x0158 : 0x0550) << c.name;
    EXPECT_EQ(sensor.Supply().conversionsCompleted, c.parasite && c.converts ? 1u : c.parasite ? 0u : 1u) << c.name;
    EXPECT_EQ(sensor.Supply().conversionsLost, c.parasite && !c.converts ? 1u : 0u) << c.name;
    if (c.last == Bytes{0xF1}) {
      EXPECT_EQ(Hex(ended), "EC") << c.name << ": the pulse response when the pull-up ends";
    }
  }
}

TEST(Ds2480b, AFinitePullUpAnswersWhenItEndsAndTheNextByteWaitsForIt) {
  Host host;
  host.Send({kCalibrate, kSpud1048});
  const std::uint64_t sent = host.nowUs;
  EXPECT_EQ(Hex(host.Send({0x93})), "93 EC") << "the bit, then the pulse response";
  ASSERT_EQ(host.responses.size(), 2u);
  EXPECT_GE(host.responses[1].dueUs - host.responses[0].dueUs, 1'048'000u);
  EXPECT_LT(host.responses[0].dueUs - sent, 2'000u) << "the bit's response does not wait for the pull-up";
  EXPECT_EQ(host.chip.Stats().strongPullUps, 1u);
}

// ---- Power -----------------------------------------------------------------------

TEST(Ds2480b, WithoutPowerTheChipTakesNothingAndComesBackUncalibrated) {
  Host host;
  auto& sensor = host.Attach(DeviceKind::DS18B20, 5, 21.5, true);
  host.Send({kCalibrate, kSpudInfinite, kReset, kToData, 0xCC, kToCommand});
  host.Send(ConvertBitByBit());
  host.chip.PowerDown(host.nowUs + 1000);
  EXPECT_EQ(Hex(host.Send({0xF1, kReset})), "") << "no power, no answer";
  host.Wait(kConversionUs);
  host.bus.Settle(host.nowUs);
  EXPECT_EQ(sensor.Supply().conversionsLost, 1u) << "the pull-up went with the power";
  host.chip.PowerUp(host.nowUs);
  EXPECT_FALSE(host.chip.Calibrated());
  EXPECT_EQ(Hex(host.Send({kCalibrate, kReset})), Hex({kPresence}));
}

}  // namespace
}  // namespace owsim
