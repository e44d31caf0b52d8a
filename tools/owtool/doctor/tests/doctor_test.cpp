// The doctor over a bus, a clock and a system faked at their seams. The fake
// bus moves the virtual clock by a scripted round trip at every reset
// (numbered from 0, the doctor's first), so slow and late echoes are set out
// here, never waited for.
#include "doctor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bus.h"
#include "exit_codes.h"
#include "fake_bus.h"
#include "names.h"
#include "rom_code.h"
#include "sealed_bytes.h"

namespace owtool {
namespace {

using ds18x20::testing::DS18B20Pad;
using ds18x20::testing::DS18S20Pad;
using ds18x20::testing::Rom;
using ds18x20::testing::Sealed;

const char kPort[] = "/dev/ttyUSB0";

using onewire::testing::FakeBus;
using onewire::testing::FakePacer;

// The system as the tests set it out. Questions about any path but the
// port's real one find nothing, as the system would answer them.
class FakeInspector final : public PortInspector {
 public:
  std::string realPath;  // empty: the port is no link
  std::vector<PortHolder> holders;
  std::optional<PortLockFile> lock;
  std::optional<PortGroup> group;
  std::optional<LatencyTimer> latency;
  std::vector<std::string> candidates;
  bool exists = false;                  // whether the port's name is there
  std::optional<PortTraffic> traffic;   // what listening hears; nothing: the port would not open for it
  // How the port was listened to (nothing is ever sent to it).
  struct Listening {
    std::string port;
    std::uint32_t listenMs;
  };
  std::vector<Listening> listened;

  std::string RealPath(const std::string& port) override { return realPath.empty() ? port : realPath; }
  std::vector<PortHolder> Holders(const std::string& path) override {
    return Real(path) ? holders : std::vector<PortHolder>{};
  }
  std::optional<PortLockFile> LockFile(const std::string& path) override { return Real(path) ? lock : std::nullopt; }
  std::optional<PortGroup> Group(const std::string& path) override { return Real(path) ? group : std::nullopt; }
  std::optional<LatencyTimer> Latency(const std::string& path) override { return Real(path) ? latency : std::nullopt; }
  std::vector<std::string> CandidatePorts() override { return candidates; }
  bool Exists(const std::string& path) override { return exists && Real(path); }
  std::optional<PortTraffic> Listen(const std::string& port, std::uint32_t listenMs) override {
    listened.push_back({port, listenMs});
    return traffic;
  }

 private:
  bool Real(const std::string& path) const { return path == (realPath.empty() ? kPort : realPath); }
};

// Maxim's codes end the serial number in two zero bytes.
const onewire::RomCode kB20 = Rom(0x28, 0x00000000D4C3B2A1);
const onewire::RomCode kS20 = Rom(0x10, 0x000008020800A0B0);
const onewire::RomCode kOdd = Rom(0x7E, 0x0000000000000042);

struct Checkup {
  int status = -1;
  std::string out;
};

Checkup Doctor(FakeBus& bus, FakePacer& pacer, FakeInspector& inspector,
               const onewire::SensorNames& names = onewire::SensorNames{}, const std::string& port = kPort) {
  std::ostringstream out;
  Checkup run;
  run.status = RunDoctor(port, names, bus, pacer, inspector, out);
  run.out = out.str();
  return run;
}

// The unindented lines: one per finding.
std::vector<std::string> Verdicts(const std::string& text) {
  std::vector<std::string> verdicts;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] != ' ') verdicts.push_back(line);
  }
  return verdicts;
}

// Each of lines appears in text, in this order.
::testing::AssertionResult InOrder(const std::string& text, const std::vector<std::string>& lines) {
  std::size_t from = 0;
  for (const std::string& line : lines) {
    const std::size_t at = text.find(line, from);
    if (at == std::string::npos) {
      return ::testing::AssertionFailure() << "missing or out of order: '" << line << "'\nin:\n" << text;
    }
    from = at + line.size();
  }
  return ::testing::AssertionSuccess();
}

TEST(Doctor, AHealthyBusIsOkAllTheWayWithTheNamesGiven) {
  FakePacer pacer;
  FakeBus bus(pacer);
  bus.devices = {{kB20, DS18B20Pad(401)}, {kS20, DS18S20Pad(51, 7)}, {kOdd, {}}};
  FakeInspector inspector;
  onewire::SensorNames names;
  ASSERT_EQ(names.Add(kB20, "kitchen"), "");

  const Checkup run = Doctor(bus, pacer, inspector, names);

  std::string expected =
      "ok: the port /dev/ttyUSB0 opens\n"
      "ok: the adapter is a passive one: TX and RX tied to the data line\n"
      "ok: the adapter echoes (the loop-back works)\n"
      "ok: echoes come back in time: median 1.0 ms, maximum 1.0 ms over 20 resets\n"
      "ok: a device answered the reset (a presence pulse)\n"
      "ok: the data line rests high (no short)\n"
      "ok: 3 devices found:\n";
  expected += "    " + onewire::RomText(kB20) + "  DS18B20  \"kitchen\"\n";
  expected += "    " + onewire::RomText(kS20) + "  DS18S20\n";
  expected += "    " + onewire::RomText(kOdd) + "  unknown family 0x7E\n";
  expected += "ok: every sensor is powered from its own VDD pin\n";
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.status, ExitOk);
  EXPECT_TRUE(bus.closed);
  // The test write of a resolution was undone; nothing reached the EEPROM.
  EXPECT_EQ(bus.devices[0].pad, DS18B20Pad(401));
  EXPECT_EQ(bus.devices[0].eepromWrites, 0);
}

// Round trips by reset number (0 is the first, untimed reset; 1..20 are timed).
std::map<int, std::uint64_t> Resets(int from, int to, std::uint64_t us) {
  std::map<int, std::uint64_t> trips;
  for (int i = from; i <= to; ++i) trips[i] = us;
  return trips;
}

// Parasite-powered sensors are named, with what a passive adapter lacks;
// DS18B20s that show a sign of another maker are named with their signs,
// and a part with none is not.
// The adapter's kind is named before anything it answers is judged; a
// DS2480B's responses are held to the same deadline as a passive adapter's
// echoes, and its strong pull-up changes what parasite power means.
TEST(Doctor, NamesTheAdapterKindAndJudgesItsAnswersInItsOwnWords) {
  const struct {
    const char* what;
    onewire::Adapter adapter;
    std::optional<std::int32_t> firstResetError;
    std::map<int, std::uint64_t> roundTrips;  // by reset number
    int status;
    std::vector<std::string> lines;  // in this order
    int revision = 0;                // the chip's, from its reset response
  } cases[] = {
      {"a healthy DS2480B",
       onewire::Adapter::Ds2480b,
       std::nullopt,
       {},
       ExitOk,
       {"ok: the port /dev/ttyUSB0 opens\n", "ok: the adapter is a DS2480B serial line driver (chip revision 3)\n",
        "ok: the DS2480B answers its commands (the reset's response byte came back)\n",
        "ok: responses come back in time: median 1.0 ms", "note: 1 sensor is parasite-powered",
        "    the DS2480B's strong pull-up feeds them while they convert: owtool converts them all at once"},
       3},
      {"a silent DS2480B",
       onewire::Adapter::Ds2480b,
       ErrNoEcho,
       {},
       ExitNoEcho,
       {"ok: the adapter is a DS2480B serial line driver\n",
        "problem: no response from the DS2480B: its reset command got no answer as the chip gives one\n",
        "    check that the adapter is plugged in and that /dev/ttyUSB0 is its port\n",
        "    for a passive adapter on this port, set WIRELINK_ADAPTER=passive"}},
      {"a DS2480B behind a slow USB link",
       onewire::Adapter::Ds2480b,
       std::nullopt,
       Resets(1, 20, 36000),
       ExitSlowEcho,
       {"ok: the adapter is a DS2480B serial line driver\n",
        "problem: responses come back too late: median 36.0 ms, maximum 36.0 ms over 20 resets\n",
        "    the driver waits 50 ms for each response; reads fail when one misses that\n"}},
      {"a DS2480B whose first response missed the deadline",
       onewire::Adapter::Ds2480b,
       ErrPortIo,
       {{0, 50000}},
       ExitSlowEcho,
       {"problem: the DS2480B answers, but too late: the reset's response missed the driver's deadline\n",
        "    the driver waits 50 ms for each response\n"}},
      {"a healthy passive adapter",
       onewire::Adapter::Passive,
       std::nullopt,
       {},
       ExitOk,
       {"ok: the adapter is a passive one: TX and RX tied to the data line\n",
        "ok: the adapter echoes (the loop-back works)\n", "ok: echoes come back in time",
        "note: 1 sensor is parasite-powered", "    a passive adapter has no strong pull-up"}},
      {"a silent passive adapter",
       onewire::Adapter::Passive,
       ErrNoEcho,
       {},
       ExitNoEcho,
       {"ok: the adapter is a passive one", "problem: no echo from the adapter: nothing sent on the port comes back\n",
        "    check that the adapter is plugged in and that /dev/ttyUSB0 is its port\n"}},
  };
  for (const auto& c : cases) {
    FakePacer pacer;
    FakeBus bus(pacer);
    bus.adapter = c.adapter;
    bus.adapterRevision = c.revision;
    bus.devices = {{kB20, DS18B20Pad(401)}};
    bus.devices[0].parasite = true;
    if (c.firstResetError) bus.resetErrors[0] = *c.firstResetError;
    bus.roundTrips = c.roundTrips;
    FakeInspector inspector;

    const Checkup run = Doctor(bus, pacer, inspector);

    EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.out;
    EXPECT_TRUE(InOrder(run.out, c.lines)) << c.what;
    for (const std::string& verdict : Verdicts(run.out)) {
      EXPECT_EQ(verdict.find(c.adapter == onewire::Adapter::Ds2480b ? "echo" : "response"), std::string::npos)
          << c.what << ": another kind's words in '" << verdict << "'";
    }
  }
}

TEST(Doctor, NamesParasitePoweredSensorsAndLikelyClones) {
  const onewire::RomCode kClone = Rom(0x28, 0x0000FF64021D0000ull | 0xCDull);  // bytes 5, 6 not zero
  const struct {
    const char* what;
    onewire::testing::FakeDevice device;
    std::vector<std::string> lines;  // in this order; empty: no finding on this part
  } cases[] = {
      {"a Maxim part", {kB20, DS18B20Pad(401)}, {}},
      {"parasite-powered", {kB20, DS18B20Pad(401), 0, 0, 0, false, true},
       {"note: 1 sensor is parasite-powered (two wires, VDD to ground):", onewire::RomText(kB20),
        "a passive adapter has no strong pull-up"}},
      {"a clone's code", {kClone, DS18B20Pad(401)},
       {"note: " + onewire::RomText(kClone) + " is likely not a Maxim part:", "two zero bytes"}},
      {"a part fixed at 12 bits", {kB20, DS18B20Pad(401), 0, 0, 0, false, false, true},
       {"is likely not a Maxim part:", "did not take a resolution"}},
      {"other reserved bytes", {kB20, Sealed({0x91, 0x01, 0x55, 0x05, 0x7F, 0x7E, 0x81, 0x66})},
       {"is likely not a Maxim part:", "bytes 5 and 7", "byte 6 does not follow"}},
      {"byte 6 fixed at 0x0C", {kB20, Sealed({0x91, 0x01, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10})},
       {"is likely not a Maxim part:", "byte 6 does not follow"}},
  };
  for (const auto& c : cases) {
    FakePacer pacer;
    FakeBus bus(pacer);
    bus.timeline = &pacer;
    bus.devices = {c.device};
    FakeInspector inspector;

    const Checkup run = Doctor(bus, pacer, inspector);

    EXPECT_EQ(run.status, ExitOk) << c.what << "\n" << run.out;
    if (c.lines.empty()) {
      EXPECT_EQ(run.out.find("likely not"), std::string::npos) << c.what << "\n" << run.out;
      EXPECT_EQ(run.out.find("parasite-powered ("), std::string::npos) << c.what << "\n" << run.out;
    } else {
      EXPECT_TRUE(InOrder(run.out, c.lines)) << c.what;
    }
    EXPECT_EQ(run.out.find("fake"), std::string::npos) << c.what;
    EXPECT_EQ(bus.devices[0].pad[4], c.device.pad[4]) << c.what << ": its own configuration is back";
    EXPECT_EQ(bus.devices[0].eepromWrites, 0) << c.what;
    EXPECT_EQ(bus.devices[0].conversionsLost, 0) << c.what;
  }
}

// When the parts cannot be asked how they are powered, no conversion is
// made to judge their maker: a parasite part converted as if powered loses
// its power, and its scratchpad then looks like a clone's.
TEST(Doctor, JudgesTheMakerOnlyFromConversionsMadeWithKnownPower) {
  FakePacer pacer;
  FakeBus bus(pacer);
  bus.timeline = &pacer;
  bus.devices = {{kB20, DS18B20Pad(401), 0, 0, 0, false, true}};
  bus.powerQueryFailures = 1000;
  FakeInspector inspector;

  const Checkup run = Doctor(bus, pacer, inspector);

  EXPECT_NE(run.out.find("note: could not ask the sensors how they are powered"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("likely not a Maxim part"), std::string::npos) << run.out;
  EXPECT_EQ(bus.convertCommands, 0) << run.out;
  EXPECT_EQ(bus.devices[0].conversionsLost, 0);
  EXPECT_EQ(bus.devices[0].pad[4], DS18B20Pad(401)[4]) << "its own configuration is back";
}

TEST(Doctor, ALinkedPortIsShownWithTheDeviceBehindIt) {
  FakePacer pacer;
  FakeBus bus(pacer);
  bus.devices = {{kB20, {}}};
  FakeInspector inspector;
  inspector.realPath = "/dev/ttyUSB3";

  const Checkup run =
      Doctor(bus, pacer, inspector, onewire::SensorNames{}, "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0");

  EXPECT_TRUE(
      InOrder(run.out, {"ok: the port /dev/serial/by-id/usb-FTDI_FT232R-if00-port0 opens (it is /dev/ttyUSB3)\n"}));
  EXPECT_EQ(run.status, ExitOk);
}

// ---- The port does not open ---------------------------------------------------

struct OpenCase {
  const char* what;
  std::int32_t driverError;
  int systemError;
  void (*arrange)(FakeInspector&);
  std::vector<std::string> lines;  // in this order
};

std::ostream& operator<<(std::ostream& os, const OpenCase& c) { return os << c.what; }

class DoctorOpenFailure : public ::testing::TestWithParam<OpenCase> {};

TEST_P(DoctorOpenFailure, GivesTheCauseAndTheFix) {
  const OpenCase& c = GetParam();
  FakePacer pacer;
  FakeBus bus(pacer);
  bus.devices = {{kB20, {}}};
  bus.openFails = true;
  bus.openDriverError = c.driverError;
  bus.openErrno = c.systemError;
  FakeInspector inspector;
  c.arrange(inspector);

  const Checkup run = Doctor(bus, pacer, inspector);

  EXPECT_EQ(run.status, ExitPortOpen);
  EXPECT_TRUE(InOrder(run.out, c.lines));
  EXPECT_EQ(run.out.find("ok:"), std::string::npos) << run.out;
  EXPECT_EQ(bus.resets, 0);
  EXPECT_FALSE(bus.closed);  // there was nothing to close
}

void Nothing(FakeInspector&) {}

INSTANTIATE_TEST_SUITE_P(
    Causes, DoctorOpenFailure,
    ::testing::Values(
        OpenCase{"missing_with_others_there",
                 ErrPortIo,
                 ENOENT,
                 [](FakeInspector& i) {
                   i.candidates = {"/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", "/dev/ttyUSB1"};
                 },
                 {"problem: the port /dev/ttyUSB0 does not exist\n", "    these serial ports exist:\n",
                  "      /dev/serial/by-id/usb-FTDI_FT232R-if00-port0\n", "      /dev/ttyUSB1\n"}},
        OpenCase{"missing_and_no_other",
                 ErrPortIo,
                 ENXIO,
                 Nothing,
                 {"problem: the port /dev/ttyUSB0 does not exist\n",
                  "    no serial port exists: is the adapter plugged in?"}},
        // A name that is there with nothing behind it is no missing port.
        OpenCase{"there_but_no_device_behind_it",
                 ErrPortIo,
                 ENXIO,
                 [](FakeInspector& i) { i.exists = true; },
                 {"problem: the port /dev/ttyUSB0 is there, but no device answers behind it\n",
                  "    is the adapter plugged in?"}},
        OpenCase{"no_permission_not_in_group",
                 ErrPortIo,
                 EACCES,
                 [](FakeInspector& i) {
                   i.group = PortGroup{"dialout", false, false};
                 },
                 {"problem: no permission to open the port /dev/ttyUSB0\n",
                  "    the port belongs to the group dialout and you are not in it\n",
                  "    fix: sudo usermod -aG dialout $USER, then log out and in again\n"}},
        OpenCase{"no_permission_added_but_not_logged_in_again",
                 ErrPortIo,
                 EACCES,
                 [](FakeInspector& i) {
                   i.group = PortGroup{"uucp", false, true};
                 },
                 {"problem: no permission to open the port /dev/ttyUSB0\n",
                  "    the port belongs to the group uucp; you were added to it, but this login started before that\n",
                  "    fix: log out and in again (or start a shell in the group: newgrp uucp)\n"}},
        OpenCase{"no_permission_though_in_group",
                 ErrPortIo,
                 EPERM,
                 [](FakeInspector& i) {
                   i.group = PortGroup{"dialout", true, true};
                 },
                 {"    the port belongs to the group dialout and you are in it, yet the port refuses",
                  "    ls -l /dev/ttyUSB0 shows who may use it\n"}},
        OpenCase{"no_permission_group_unknown",
                 ErrPortIo,
                 EACCES,
                 Nothing,
                 {"problem: no permission to open the port /dev/ttyUSB0\n",
                  "    ls -l /dev/ttyUSB0 shows who may use it\n"}},
        OpenCase{"busy_with_holder_and_lock",
                 ErrPortIo,
                 EBUSY,
                 [](FakeInspector& i) {
                   i.holders = {{4242, "minicom"}, {4250, ""}};
                   i.lock = PortLockFile{"/var/lock/LCK..ttyUSB0", 4242, true};
                 },
                 {"problem: the port /dev/ttyUSB0 is held by another program\n", "    held by PID 4242 (minicom)\n",
                  "    held by PID 4250\n", "    the lock file /var/lock/LCK..ttyUSB0 names PID 4242\n",
                  "    fix: end that program, or wait until it lets go of the port\n"}},
        // The driver's own lock on the port fails with EWOULDBLOCK; a process
        // of another user is not visible, and a lock file can outlive its owner.
        OpenCase{"locked_by_invisible_holder_with_stale_lock",
                 ErrPortIo,
                 EWOULDBLOCK,
                 [](FakeInspector& i) {
                   i.lock = PortLockFile{"/run/lock/LCK..ttyUSB0", 999, false};
                 },
                 {"problem: the port /dev/ttyUSB0 is held by another program\n",
                  "    the lock file /run/lock/LCK..ttyUSB0 names PID 999, which no longer runs: the lock is stale, "
                  "remove it\n",
                  "    the system names no process that holds it"}},
        // Who holds a port is asked of the device behind the link, which is
        // what /proc and the lock files name.
        OpenCase{"busy_behind_a_link",
                 ErrPortIo,
                 EBUSY,
                 [](FakeInspector& i) {
                   i.realPath = "/dev/ttyUSB7";
                   i.holders = {{77, "owtool"}};
                 },
                 {"problem: the port /dev/ttyUSB0 is held by another program\n", "    held by PID 77 (owtool)\n"}},
        OpenCase{"no_serial_port",
                 ErrPortIo,
                 ENOTTY,
                 [](FakeInspector& i) { i.candidates = {"/dev/ttyACM0"}; },
                 {"problem: /dev/ttyUSB0 is no serial port\n", "      /dev/ttyACM0\n"}},
        OpenCase{"other_system_error",
                 ErrPortIo,
                 EIO,
                 Nothing,
                 {"problem: cannot open /dev/ttyUSB0: the port does not exist, is held by another program, or is no "
                  "serial port (" +
                  std::string(std::strerror(EIO)) + ")\n"}},
        OpenCase{
            "driver_refused", ErrPortState, 0, Nothing, {"problem: cannot open /dev/ttyUSB0: the driver refused it"}}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.what); });

// /dev/tty is the terminal of whoever opens it: the doctor never sends its
// bytes there, and never says it does not exist.
TEST(Doctor, TheProgramsOwnTerminalIsNamedAsSuchAndNeverOpened) {
  FakePacer pacer;
  FakeBus bus(pacer);
  bus.openFails = true;
  bus.openDriverError = ErrPortIo;
  bus.openErrno = ENXIO;  // what opening it gives without a terminal
  FakeInspector inspector;
  inspector.realPath = "/dev/tty";
  inspector.exists = true;
  inspector.candidates = {"/dev/ttyUSB0"};

  const Checkup run = Doctor(bus, pacer, inspector, onewire::SensorNames{}, "/dev/tty");

  EXPECT_EQ(run.status, ExitPortOpen);
  EXPECT_EQ(run.out,
            "problem: /dev/tty is no serial port of its own: it stands for the terminal of the program that opens it\n"
            "    name the adapter's own port\n"
            "    these serial ports exist:\n"
            "      /dev/ttyUSB0\n");
  EXPECT_EQ(bus.opens, 0);
  EXPECT_TRUE(inspector.listened.empty());
}

// ---- The port keeps quiet --------------------------------------------------------

// A GPS receiver or a console on the port sends data of its own and echoes
// nothing; the driver takes that data for late echoes. The doctor listens
// before the driver has the port, with nothing sent (a DS2480B would take any
// byte for its calibration or a command), and names what it heard; a quiet
// port has its sentence too.
struct TalkCase {
  const char* what;
  std::vector<std::uint8_t> unasked;
  bool talks;
  std::vector<std::string> lines;  // in this order
};

std::ostream& operator<<(std::ostream& os, const TalkCase& c) { return os << c.what; }

class DoctorListening : public ::testing::TestWithParam<TalkCase> {};

std::vector<std::uint8_t> Text(const std::string& text) { return {text.begin(), text.end()}; }

TEST_P(DoctorListening, TellsAPortThatTalksFromAnAdapter) {
  const TalkCase& c = GetParam();
  FakePacer pacer;
  FakeBus bus(pacer);
  bus.devices = {{kB20, {}}};
  FakeInspector inspector;
  inspector.traffic = PortTraffic{c.unasked};
  inspector.candidates = {"/dev/ttyUSB1"};

  const Checkup run = Doctor(bus, pacer, inspector);

  ASSERT_EQ(inspector.listened.size(), 1u);
  EXPECT_EQ(inspector.listened[0].port, kPort);
  EXPECT_EQ(inspector.listened[0].listenMs, kListenMs);
  EXPECT_TRUE(InOrder(run.out, c.lines));
  EXPECT_TRUE(bus.closed);
  if (c.talks) {
    EXPECT_EQ(run.status, ExitPortTalks);
    EXPECT_EQ(Verdicts(run.out),
              (std::vector<std::string>{"ok: the port /dev/ttyUSB0 opens",
                                        "problem: the port sends data of its own: another device is on this port, or "
                                        "a console is attached to it"}));
    // Nothing more is asked of a port whose data would pass for echoes.
    EXPECT_EQ(bus.resets, 0);
  } else {
    EXPECT_EQ(run.out.find("data of its own"), std::string::npos) << run.out;
    EXPECT_GT(bus.resets, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DoctorListening,
    ::testing::Values(
        TalkCase{"an_adapter",
                 {},
                 false,
                 {"ok: the port /dev/ttyUSB0 opens\n",
                  "ok: the port keeps quiet until it is spoken to (nothing came in 1 s of listening)\n",
                  "ok: the adapter echoes"}},
        TalkCase{"a_gps_receiver",
                 Text("$GPRMC,123519,A,4807.038,N*6A\r\n"),
                 true,
                 {"    an adapter sends nothing unasked\n",
                  "    it sent 31 bytes while nothing was sent to it: $GPRMC,123519,A,4807.038,N*6A\\x0D\\x0A\n",
                  "    a login console on it stops with: sudo systemctl stop serial-getty@ttyUSB0.service",
                  "    check that /dev/ttyUSB0 is the adapter's port\n", "      /dev/ttyUSB1\n"}},
        // The inspector keeps the first kMostTrafficBytes; 32 of them are shown.
        TalkCase{"a_stream",
                 std::vector<std::uint8_t>(kMostTrafficBytes, 'x'),
                 true,
                 {"    it sent at least 64 bytes while nothing was sent to it: " + std::string(32, 'x') + "...\n"}},
        // A single byte is enough: an adapter sends none unasked.
        TalkCase{"one_stray_byte", {0x0A}, true, {"    it sent 1 byte while nothing was sent to it: \\x0A\n"}}),
    [](const ::testing::TestParamInfo<TalkCase>& info) { return std::string(info.param.what); });

// The system console and the virtual consoles are never opened: what the
// checks send would go to a screen.
TEST(Doctor, RefusesTheConsolesAsItRefusesTheProgramsOwnTerminal) {
  for (const char* path : {"/dev/console", "/dev/tty0", "/dev/tty1", "/dev/tty63"}) {
    FakePacer pacer;
    FakeBus bus(pacer);
    FakeInspector inspector;
    inspector.realPath = path;
    const Checkup run = Doctor(bus, pacer, inspector);
    EXPECT_EQ(run.status, ExitPortOpen) << path;
    EXPECT_NE(run.out.find("is no serial port for an adapter: it is a console of the system"), std::string::npos)
        << run.out;
    EXPECT_EQ(bus.opens, 0) << path;
    EXPECT_TRUE(inspector.listened.empty()) << path;
  }
  // Not every name that begins so is a console.
  for (const char* path : {"/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyAMA0", "/dev/tty100"}) {
    FakePacer pacer;
    FakeBus bus(pacer);
    bus.devices = {{kB20, {}}};
    FakeInspector inspector;
    inspector.realPath = path;
    inspector.traffic = PortTraffic{};
    const Checkup run = Doctor(bus, pacer, inspector);
    EXPECT_EQ(run.out.find("console of the system"), std::string::npos) << path << run.out;
    EXPECT_EQ(bus.opens, 1) << path;
  }
}

TEST(Doctor, APortThatWouldNotOpenToBeListenedToIsCheckedAsEver) {
  FakePacer pacer;
  FakeBus bus(pacer);
  bus.devices = {{kB20, {}}};
  FakeInspector inspector;  // Listen gives nothing

  const Checkup run = Doctor(bus, pacer, inspector);

  EXPECT_EQ(run.status, ExitOk) << run.out;
  EXPECT_EQ(inspector.listened.size(), 1u);
}

// ---- The adapter's echo ---------------------------------------------------------

TEST(Doctor, TheFirstResetSaysWhetherTheAdapterEchoes) {
  const struct {
    const char* what;
    std::int32_t error;
    std::uint64_t resetUs;
    int status;
    std::string line;
  } cases[] = {
      {"silent adapter", ErrNoEcho, 100000, ExitNoEcho,
       "problem: no echo from the adapter: nothing sent on the port comes back\n"},
      // The loop-back test passed (else ErrNoEcho), but the reset's echo came after the deadline.
      {"late echo", ErrPortIo, kDriverEchoDeadlineUs, ExitSlowEcho,
       "problem: the adapter echoes, but too late: the reset's echo missed the driver's deadline\n"},
      {"port failed", ErrPortIo, 200, ExitBusFailure,
       "problem: the first reset failed: the serial port failed (was it unplugged?)\n"},
  };
  for (const auto& c : cases) {
    FakePacer pacer;
    FakeBus bus(pacer);
    bus.devices = {{kB20, {}}};
    bus.resetError = c.error;
    bus.roundTripUs = c.resetUs;
    FakeInspector inspector;

    const Checkup run = Doctor(bus, pacer, inspector);

    EXPECT_EQ(run.status, c.status) << c.what;
    EXPECT_TRUE(InOrder(run.out, {"ok: the port /dev/ttyUSB0 opens\n", c.line})) << c.what;
    // Nothing after the echo means anything without it.
    EXPECT_EQ(Verdicts(run.out).back() + "\n", c.line) << c.what;
    EXPECT_EQ(bus.searchSteps, 0) << c.what;
    EXPECT_TRUE(bus.closed) << c.what;
  }
}

TEST(Doctor, ASilentAdapterIsNotResetAgainBeforeTheClose) {
  FakePacer pacer;
  FakeBus bus(pacer);
  bus.resetError = ErrNoEcho;
  FakeInspector inspector;

  Doctor(bus, pacer, inspector);

  // Each reset of a silent adapter waits out the deadline and a loop-back test.
  EXPECT_EQ(bus.resets, 1);
  EXPECT_TRUE(bus.closed);
}

// ---- The round trip ---------------------------------------------------------------

struct TripCase {
  const char* what;
  std::uint64_t usual;                   // every timed reset's round trip...
  std::map<int, std::uint64_t> others;   // ...but these (resets 1..20 are timed)
  std::map<int, std::int32_t> failures;  // timed resets that fail
  std::optional<LatencyTimer> timer;
  int status;
  std::vector<std::string> lines;  // in this order
  bool searched;                   // the checks went on to the devices
};

std::ostream& operator<<(std::ostream& os, const TripCase& c) { return os << c.what; }

class DoctorRoundTrip : public ::testing::TestWithParam<TripCase> {};

TEST_P(DoctorRoundTrip, IsJudgedByItsMedianAndItsMaximum) {
  const TripCase& c = GetParam();
  FakePacer pacer;
  FakeBus bus(pacer);
  bus.devices = {{kB20, {}}};
  bus.roundTripUs = c.usual;
  bus.roundTrips = c.others;
  bus.roundTrips[0] = 1000;  // the first reset is not timed
  bus.resetErrors = c.failures;
  FakeInspector inspector;
  inspector.latency = c.timer;

  const Checkup run = Doctor(bus, pacer, inspector);

  EXPECT_EQ(run.status, c.status);
  EXPECT_TRUE(InOrder(run.out, c.lines));
  EXPECT_EQ(bus.searchSteps > 0, c.searched) << run.out;
  EXPECT_TRUE(bus.closed);
}

const LatencyTimer kFtdiTimer{"/sys/bus/usb-serial/devices/ttyUSB0/latency_timer", 16};

INSTANTIATE_TEST_SUITE_P(
    Cases, DoctorRoundTrip,
    ::testing::Values(
        TripCase{"prompt",
                 1200,
                 {},
                 {},
                 std::nullopt,
                 ExitOk,
                 {"ok: echoes come back in time: median 1.2 ms, maximum 1.2 ms over 20 resets\n"},
                 true},
        // An even count: the median lies halfway between the middle two.
        TripCase{"median_of_two_halves",
                 1000,
                 Resets(1, 10, 3000),
                 {},
                 std::nullopt,
                 ExitOk,
                 {"ok: echoes come back in time: median 2.0 ms, maximum 3.0 ms over 20 resets\n"},
                 true},
        TripCase{
            "median_just_below_advice", 3999, {}, {}, std::nullopt, ExitOk, {"ok: echoes come back in time"}, true},
        TripCase{"median_at_advice",
                 4000,
                 {},
                 {},
                 std::nullopt,
                 ExitOk,
                 {"note: echoes come back slowly: median 4.0 ms, maximum 4.0 ms over 20 resets"},
                 true},
        // A 16 ms FTDI latency timer: advice, and the checks go on.
        TripCase{"ftdi_timer",
                 16400,
                 {},
                 {},
                 kFtdiTimer,
                 ExitOk,
                 {"note: echoes come back slowly: median 16.4 ms, maximum 16.4 ms over 20 resets",
                  "    this adapter's latency timer is 16 ms (/sys/bus/usb-serial/devices/ttyUSB0/latency_timer)\n",
                  "    lower it: echo 1 | sudo tee /sys/bus/usb-serial/devices/ttyUSB0/latency_timer\n",
                  "    or: setserial /dev/ttyUSB0 low_latency\n", "ok: 1 device found:\n"},
                 true},
        TripCase{"slow_without_a_timer_file",
                 8000,
                 {},
                 {},
                 std::nullopt,
                 ExitOk,
                 {"note: echoes come back slowly", "    lower it: setserial /dev/ttyUSB0 low_latency\n"},
                 true},
        TripCase{"maximum_just_below_problem",
                 1000,
                 {{7, 34999}},
                 {},
                 std::nullopt,
                 ExitOk,
                 {"ok: echoes come back in time: median 1.0 ms, maximum 35.0 ms"},
                 true},
        // One late echo in twenty is a note: a busy machine delays the
        // doctor's reading of its clock as much as a slow adapter would.
        TripCase{"one_late_echo",
                 1000,
                 {{7, 35000}},
                 {},
                 std::nullopt,
                 ExitOk,
                 {"note: echoes come back in time as a rule, but not always: median 1.0 ms, maximum 35.0 ms over 20 "
                  "resets\n",
                  "    the driver waits 50 ms for each echo", "    now and then one came back late",
                  "ok: 1 device found:\n"},
                 true},
        TripCase{"late_now_and_then_through_a_usb_timer",
                 16400,
                 {{2, 36000}, {15, 49000}},
                 {},
                 kFtdiTimer,
                 ExitOk,
                 {"note: echoes come back in time as a rule, but not always: median 16.4 ms, maximum 49.0 ms",
                  "    this adapter's latency timer is 16 ms", "ok: 1 device found:\n"},
                 true},
        // Late as a rule: the median near the deadline.
        TripCase{"late_as_a_rule",
                 36000,
                 {{4, 20000}},
                 {},
                 kFtdiTimer,
                 ExitSlowEcho,
                 {"problem: echoes come back too late: median 36.0 ms, maximum 36.0 ms over 20 resets\n",
                  "    the driver waits 50 ms for each echo", "    this adapter's latency timer is 16 ms",
                  "ok: 1 device found:\n"},
                 true},
        // Through an adapter that holds echoes back as a rule, one that
        // missed the deadline came late.
        TripCase{"echoes_that_missed_the_deadline",
                 16400,
                 {{3, 50000}, {9, 50000}},
                 {{3, ErrPortIo}, {9, ErrPortIo}},
                 kFtdiTimer,
                 ExitSlowEcho,
                 {"problem: echoes come back too late: median 16.4 ms, maximum 50.0 ms", "    2 of 20 resets failed\n",
                  "    this adapter's latency timer is 16 ms"},
                 true},
        // From one that echoes at once as a rule, they were lost.
        TripCase{"echoes_lost",
                 100,
                 {{3, 50000}, {9, 158000}},
                 {{3, ErrPortIo}, {9, ErrPortIo}},
                 kFtdiTimer,
                 ExitBusFailure,
                 {"problem: 2 of 20 resets failed: their echoes were lost, not late: the adapter answers in 0.1 ms as a "
                  "rule\n",
                  "    a lost echo is noise on the line", "ok: 1 device found:\n"},
                 true},
        // Failures that come at once are a failing port, not a slow one.
        TripCase{"port_gave_way",
                 1000,
                 {{12, 100}},
                 {{12, ErrPortIo}},
                 std::nullopt,
                 ExitBusFailure,
                 {"problem: 1 of 20 resets failed: the serial port failed (was it unplugged?)\n"},
                 false},
        TripCase{"adapter_fell_silent",
                 1000,
                 {},
                 {{5, ErrNoEcho}, {6, ErrNoEcho}},
                 std::nullopt,
                 ExitNoEcho,
                 {"problem: 2 of 20 resets failed: the adapter stopped echoing\n"},
                 false}),
    [](const ::testing::TestParamInfo<TripCase>& info) { return std::string(info.param.what); });

// ---- Presence and the idle line -----------------------------------------------------

struct LineCase {
  const char* what;
  bool devices;
  bool shorted;
  std::optional<std::uint8_t> idleByte;
  bool idleReadFails;
  std::set<int> unanswered;
  int status;
  std::vector<std::string> lines;  // in this order
  bool searched;
};

std::ostream& operator<<(std::ostream& os, const LineCase& c) { return os << c.what; }

class DoctorPresenceAndLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(DoctorPresenceAndLine, NameTheCauseRatherThanTheSymptom) {
  const LineCase& c = GetParam();
  FakePacer pacer;
  FakeBus bus(pacer);
  if (c.devices) bus.devices = {{kB20, {}}};
  bus.shorted = c.shorted;
  bus.idleByte = c.idleByte;
  bus.idleReadFails = c.idleReadFails;
  bus.unanswered = c.unanswered;
  FakeInspector inspector;

  const Checkup run = Doctor(bus, pacer, inspector);

  EXPECT_EQ(run.status, c.status);
  EXPECT_TRUE(InOrder(run.out, c.lines));
  EXPECT_EQ(bus.searchSteps > 0, c.searched) << run.out;
  EXPECT_TRUE(bus.closed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DoctorPresenceAndLine,
    ::testing::Values(
        LineCase{
            "empty_bus",
            false,
            false,
            std::nullopt,
            false,
            {},
            ExitNoDevice,
            {"problem: no device answered the reset\n", "    check the wiring:", "    the data line needs a pull-up",
             "    the sensor needs power", "ok: the data line rests high (no short)\n"},
            false},
        // Held low, no presence can show: the short is the problem, and the only one.
        LineCase{"shorted",
                 true,
                 true,
                 std::nullopt,
                 false,
                 {},
                 ExitShorted,
                 {"note: no device answered the reset; the line held low, below, explains that\n",
                  "problem: the data line is held low: a short between data and ground, or a device wired the wrong "
                  "way round\n"},
                 false},
        LineCase{"presence_comes_and_goes",
                 true,
                 false,
                 std::nullopt,
                 false,
                 {0, 4, 19},
                 ExitOk,
                 {"note: a device answered only 18 of 21 resets\n", "    an answer that comes and goes",
                  "ok: the data line rests high (no short)\n", "ok: 1 device found:\n"},
                 true},
        LineCase{"idle_line_noisy",
                 true,
                 false,
                 0xF7,
                 false,
                 {},
                 ExitOk,
                 {"ok: a device answered the reset",
                  "note: with no device talking, the idle line read 0xF7 rather than 0xFF\n", "    noise on the line",
                  "ok: 1 device found:\n"},
                 true},
        LineCase{
            "idle_read_lost_a_slot",
            true,
            false,
            std::nullopt,
            true,
            {},
            ExitBusFailure,
            {"ok: a device answered the reset", "problem: reading the idle line failed: a time slot went unanswered\n"},
            false}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.what); });

TEST(Doctor, AShortOutranksTheMissingPresenceAlsoAfterAProblemBefore) {
  FakePacer pacer;
  FakeBus bus(pacer);
  bus.devices = {{kB20, {}}};
  bus.shorted = true;
  bus.roundTripUs = 40000;
  FakeInspector inspector;

  const Checkup run = Doctor(bus, pacer, inspector);

  // The first problem sets the status: the late echoes came first.
  EXPECT_EQ(run.status, ExitSlowEcho);
  EXPECT_TRUE(InOrder(run.out, {"problem: echoes come back too late", "note: no device answered the reset",
                                "problem: the data line is held low"}));
}

// ---- The devices ------------------------------------------------------------------------

TEST(Doctor, ANoisySearchKeepsWhatItFoundAndSaysWhy) {
  const struct {
    std::size_t damagedDevice;
    std::vector<std::string> lines;
  } cases[] = {
      {0, {"problem: a device answered the reset, but the ROM search read no valid code\n", "    noise on the line"}},
      {1,
       {"ok: 1 device found:\n", "    " + onewire::RomText(kB20) + "  DS18B20\n",
        "problem: the ROM search read a damaged code after 1 device; the list may be incomplete\n",
        "    noise on the line: a long or unshielded cable, a weak pull-up, or a loose contact\n"}},
  };
  for (const auto& c : cases) {
    FakePacer pacer;
    FakeBus bus(pacer);
    bus.devices = {{kB20, {}}, {kS20, {}}};
    bus.searchDamagedAtStep = c.damagedDevice;  // every step toward it reads a damaged code
    FakeInspector inspector;

    const Checkup run = Doctor(bus, pacer, inspector);

    EXPECT_EQ(run.status, ExitBusFailure) << c.damagedDevice;
    EXPECT_TRUE(InOrder(run.out, c.lines)) << c.damagedDevice;
    EXPECT_EQ(run.out.find(onewire::RomText(kS20)), std::string::npos) << run.out;
    EXPECT_TRUE(bus.closed);
  }
}

}  // namespace
}  // namespace owtool
