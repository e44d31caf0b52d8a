// Opening and closing the port, the last-error slot, and the serial link.
#include <gtest/gtest.h>

#include <string>

#include "fake_serial_port.h"
#include "serial_link.h"

namespace wirelink::testing {
namespace {

using K = PortEvent::Kind;

class DriverFrame : public ::testing::Test, public DriverFixtureBase {};

TEST_F(DriverFrame, OpenAppliesTheWholeSettingsAt9600WithTheEchoDeadlineAsReadTimeout) {
  ASSERT_EQ(OWOpen("/dev/ttyUSB0"), 1);
  EXPECT_EQ(port.openedName, "/dev/ttyUSB0");
  // Then the probe that finds the adapter (WIRELINK_ADAPTER unset): its byte
  // at 9600 baud, whose echo shows a passive adapter.
  // A line quiet for one deadline after the echo: the link is in step.
  ASSERT_GE(port.events.size(), 8u);
  const std::vector<PortEvent> expected = {{K::Open, 0, 0},     {K::Load, 0, 0},   {K::Timeouts, 50, 0},
                                           {K::Apply, 9600, 0}, {K::Lines, 0, 0},  {K::Purge, 0, 0},
                                           {K::Write, 0xC1, 0}, {K::Read, 0xC1, 0}};
  EXPECT_EQ(std::vector<PortEvent>(port.events.begin(), port.events.begin() + 8), expected);
  EXPECT_EQ(port.nowUs, 50'000u) << "one deadline of quiet line after the echo";
  EXPECT_EQ(port.readTimeoutMs, 50u);
  EXPECT_EQ(port.writeTimeoutMs, 1000u) << "writes are bounded too";
  EXPECT_EQ(OWGetLastError(), ErrNone);
  EXPECT_EQ(OWPort(), FakeSerialPort::kHandle);
  EXPECT_FALSE(Driver().PortFast);
  EXPECT_FALSE(Driver().PortOutOfStep) << "no predecessor's echoes came in a deadline";
}

struct OpenFailure {
  const char* what;
  void (*arrange)(FakeSerialPort&);
  std::int32_t error;
  std::vector<K> calls;
};

class OpenFailures : public DriverFrame, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(OpenFailures, LeaveTheDriverClosedWithTheirCode) {
  const OpenFailure& c = GetParam();
  c.arrange(port);
  EXPECT_EQ(OWOpen("COM7"), 0);
  EXPECT_EQ(OWGetLastError(), c.error);
  std::vector<K> calls;
  for (const auto& e : port.events) calls.push_back(e.kind);
  EXPECT_EQ(calls, c.calls);
  EXPECT_EQ(OWPort(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OpenFailures,
    ::testing::Values(
        OpenFailure{"port cannot be opened", [](FakeSerialPort& p) { p.openFails = true; }, ErrPortIo, {K::Open}},
        // Open itself may have changed the port (exclusivity, low latency):
        // every failure after it puts the port back before closing it.
        OpenFailure{"no serial port: settings unreadable", [](FakeSerialPort& p) { p.loadFails = true; }, ErrPortIo,
                    {K::Open, K::Load, K::Restore, K::Close}},
        OpenFailure{"time-outs refused", [](FakeSerialPort& p) { p.timeoutsFail = true; }, ErrPortIo,
                    {K::Open, K::Load, K::Timeouts, K::Restore, K::Close}},
        OpenFailure{"settings refused",
                    [](FakeSerialPort& p) { p.applyOk = [](std::uint32_t) { return false; }; }, ErrPortIo,
                    {K::Open, K::Load, K::Timeouts, K::Apply, K::Restore, K::Close}}),
    [](const ::testing::TestParamInfo<OpenFailure>& info) { return CaseName(info.param.what); });

TEST_F(DriverFrame, StateChecksComeBeforeAnyPortCall) {
  EXPECT_EQ(OWOpen(nullptr), 0);
  EXPECT_EQ(OWGetLastError(), ErrPortState);
  EXPECT_EQ(OWOpen(""), 0);
  EXPECT_EQ(OWGetLastError(), ErrPortState);
  EXPECT_TRUE(port.events.empty());

  ASSERT_EQ(OWOpen("COM1"), 1);
  port.Clear();
  EXPECT_EQ(OWOpen("COM2"), 0);
  EXPECT_EQ(OWGetLastError(), ErrPortState);
  EXPECT_TRUE(port.events.empty()) << "the open port is not touched";
  EXPECT_EQ(OWPort(), FakeSerialPort::kHandle);
}

TEST_F(DriverFrame, ALongNameIsHandedOverWhole) {
  const std::string name = "/dev/" + std::string(600, 'x');
  OWOpen(name.c_str());
  EXPECT_EQ(port.openedName, name);
}

TEST_F(DriverFrame, CloseOnlyWhatIsOpen) {
  EXPECT_EQ(OWClose(), 0);
  EXPECT_EQ(OWGetLastError(), ErrPortState);
  ASSERT_EQ(OWOpen("COM1"), 1);
  port.Clear();
  EXPECT_EQ(OWClose(), 1);
  EXPECT_EQ(OWGetLastError(), ErrNone);
  EXPECT_EQ(port.events, (std::vector<PortEvent>{{K::Restore, 0, 0}, {K::Close, 0, 0}}))
      << "the port's own settings put back; nothing purged, no lines changed";
  EXPECT_TRUE(port.restored);
  EXPECT_EQ(OWGetLastError(), ErrNone);

  // Echoes still owed are taken in first, so that a late one cannot greet
  // the next opener as the echo of its reset.
  ASSERT_EQ(OWOpen("COM1"), 1);
  port.latencyUs = 16'000;
  ASSERT_EQ(OWSend(0xCC), 1);
  port.Clear();
  EXPECT_EQ(OWClose(), 1);
  EXPECT_EQ(port.Count(K::Read), 8u);
  EXPECT_EQ(port.events.back().kind, K::Close);
  EXPECT_EQ(port.events[port.events.size() - 2].kind, K::Restore);
  EXPECT_EQ(OWClose(), 0);
  EXPECT_EQ(OWGetLastError(), ErrPortState);
  EXPECT_EQ(OWPort(), 0);
}

TEST_F(DriverFrame, ReopenAppliesTheFullSettingsWhateverSpeedWasLeft) {
  ASSERT_EQ(OWOpen("COM1"), 1);
  ASSERT_EQ(OWSend(0xCC), 1);  // leaves the line at 115200
  ASSERT_EQ(OWClose(), 1);
  EXPECT_TRUE(Driver().PortFast) << "closing keeps the speed last applied";
  port.Clear();
  ASSERT_EQ(OWOpen("COM1"), 1);
  EXPECT_EQ(port.Bauds(), std::vector<std::uint32_t>{9600});
  EXPECT_FALSE(Driver().PortFast);
}

TEST_F(DriverFrame, LastErrorIsReadOnceAndClearedByPort) {
  OWClose();
  EXPECT_EQ(OWGetLastError(), ErrPortState);
  EXPECT_EQ(OWGetLastError(), ErrNone);
  OWClose();
  EXPECT_EQ(OWPort(), 0);
  EXPECT_EQ(OWGetLastError(), ErrNone) << "OWPort clears the failure's code";
}

TEST_F(DriverFrame, GetInfoIsConstantAndLeavesLastErrorAlone) {
  OWClose();  // leaves ErrPortState
  std::int32_t version = 0;
  const char* info = nullptr;
  GetInfo(&version, &info);
  EXPECT_EQ(version, 0x10001);
  EXPECT_EQ(std::string(info).rfind("wirelink v1.1: OneWire(tm) thru COM-port interface. ", 0), 0u);
  ASSERT_EQ(OWOpen("COM1"), 1);
  std::int32_t again = 0;
  const char* infoAgain = nullptr;
  GetInfo(&again, &infoAgain);
  EXPECT_EQ(again, version);
  EXPECT_EQ(infoAgain, info);
  OWClose();
  GetInfo(&again, &infoAgain);
  EXPECT_EQ(OWGetLastError(), ErrNone);
  OWClose();
  GetInfo(&again, &infoAgain);
  EXPECT_EQ(OWGetLastError(), ErrPortState);
}

TEST_F(DriverFrame, SetSpeedTouchesThePortOnlyOnAChange) {
  Driver().LastError = ErrPortIo;
  EXPECT_TRUE(PortSetSpeed(false)) << "the speed in force, even with no port open";
  EXPECT_EQ(Driver().LastError, ErrNone);
  EXPECT_TRUE(port.events.empty());

  ASSERT_EQ(OWOpen("COM1"), 1);
  ASSERT_TRUE(PortResync());
  port.Clear();
  EXPECT_TRUE(PortSetSpeed(true));
  EXPECT_TRUE(PortSetSpeed(true));
  EXPECT_EQ(port.events, (std::vector<PortEvent>{{K::Purge, 0, 0}, {K::Apply, 115200, 0}, {K::Lines, 0, 0}}))
      << "nothing owed: one look at the input, then the change";
}

TEST_F(DriverFrame, ARefusedSpeedKeepsTheOldOneAndIsTriedAgain) {
  ASSERT_EQ(OWOpen("COM1"), 1);
  port.applyOk = [](std::uint32_t baud) { return baud != 115200; };
  port.Clear();
  EXPECT_FALSE(PortSetSpeed(true));
  EXPECT_EQ(Driver().LastError, ErrPortIo);
  EXPECT_FALSE(Driver().PortFast);
  EXPECT_EQ(port.Count(K::Lines), 0u) << "lines are set only after an applied change";
  EXPECT_FALSE(PortSetSpeed(true));
  EXPECT_EQ(port.Bauds(), (std::vector<std::uint32_t>{115200, 115200}));
  EXPECT_EQ(OWPort(), FakeSerialPort::kHandle) << "a refused speed leaves the port open";
}

TEST_F(DriverFrame, ReadByteWaitsItsFullDeadlineEvenAcrossTheTickWrap) {
  for (std::uint32_t base : {0u, 0xFFFFFFE0u}) {
    SCOPED_TRACE(base);
    DriverUseSerialPort(&port);
    port.tickBase = base;
    port.nowUs = 0;
    ASSERT_EQ(OWOpen("COM1"), 1);
    const std::uint64_t opened = port.nowUs;
    std::uint8_t dest = 0x77;
    EXPECT_FALSE(PortReadByte(&dest));
    EXPECT_EQ(dest, 0x77);
    EXPECT_GE(port.nowUs - opened, 50'000u);
    EXPECT_LE(port.nowUs - opened, 52'000u);
    OWClose();
  }
}

TEST_F(DriverFrame, ReadByteTakesAWaitingByteAtOnceAndALateOneWhenItComes) {
  ASSERT_EQ(OWOpen("COM1"), 1);
  const std::uint64_t opened = port.nowUs;
  std::uint8_t dest = 0;
  port.Inject(0x42);
  EXPECT_TRUE(PortReadByte(&dest));
  EXPECT_EQ(dest, 0x42);
  EXPECT_EQ(port.nowUs, opened);
  port.Inject(0x43, 49'000);
  EXPECT_TRUE(PortReadByte(&dest));
  EXPECT_EQ(dest, 0x43);
  EXPECT_EQ(port.nowUs - opened, 49'000u) << "taken as soon as it arrives";
}

TEST_F(DriverFrame, DrainInStepWithNothingOwedDiscardsAndNeverWaits) {
  ASSERT_EQ(OWOpen("COM1"), 1);
  ASSERT_TRUE(PortResync());
  const std::uint64_t start = port.nowUs;
  ASSERT_EQ(OWReset(), 0);  // the loop-back port: the reset's echo comes at once
  EXPECT_EQ(port.nowUs, start);
  EXPECT_TRUE(PortDrain());
  EXPECT_EQ(port.nowUs, start);
  EXPECT_FALSE(Driver().PortOutOfStep);
}

TEST_F(DriverFrame, DrainOutOfStepWaitsForAQuietLineAndDiscardsWhatCame) {
  // A port opened for a passive adapter, with no probe, is out of step.
  setenv("WIRELINK_ADAPTER", "passive", 1);
  ASSERT_EQ(OWOpen("COM1"), 1);
  unsetenv("WIRELINK_ADAPTER");
  ASSERT_TRUE(Driver().PortOutOfStep);
  const std::uint64_t opened = port.nowUs;
  port.Inject(1);
  port.Inject(2);
  port.Inject(3, 5'000);   // still on its way
  port.Inject(4, 40'000);  // late, but not after a quiet deadline
  EXPECT_TRUE(PortDrain());
  EXPECT_EQ(port.nowUs - opened, 90'000u) << "quiet for one deadline after the last byte";
  EXPECT_EQ(port.BytesWaiting(FakeSerialPort::kHandle), 0u);
  EXPECT_FALSE(Driver().PortOutOfStep);
  EXPECT_EQ(Driver().PortEchoesOwed, 0u);
}

// A port that sends on its own never goes quiet: the exchange fails in
// bounded time, even across the tick counter's wrap.
TEST_F(DriverFrame, ALineThatNeverGoesQuietFailsTheResetWithinItsBound) {
  for (std::uint32_t base : {0u, 0xFFFFFF00u}) {
    SCOPED_TRACE(base);
    DriverUseSerialPort(&port);
    port.tickBase = base;
    port.nowUs = 0;
    port.streamEveryUs = 5'000;
    ASSERT_EQ(OWOpen("COM1"), 1);
    // Counted from here: the open's probe took a streamed byte for an echo.
    port.Clear();
    port.readCalls = 0;
    const std::uint64_t startUs = port.nowUs;
    EXPECT_EQ(OWReset(), 0);
    EXPECT_EQ(OWGetLastError(), ErrPortIo);
    EXPECT_GE(port.nowUs - startUs, 1'000'000u);
    EXPECT_LE(port.nowUs - startUs, 1'060'000u);
    EXPECT_TRUE(port.Written().empty()) << "no reset on a line that is not ours";
    EXPECT_LE(port.readCalls, 1'000u / 5 + 2) << "one look per burst";
    OWClose();
    port.streamEveryUs = 0;
  }
}

TEST(NullArguments, AreRefusedWithPortStateBeforeAnyPortCall) {
  FakeSerialPort port;
  DriverUseSerialPort(&port);
  ASSERT_EQ(OWOpen("COM1"), 1);
  port.Clear();
  const struct {
    const char* call;
    int (*run)();  // the result, or -1 for calls that have none
  } calls[] = {
      {"OWResive", [] { return static_cast<int>(OWResive(nullptr)); }},
      {"OWFindFirst", [] { return static_cast<int>(OWFindFirst(nullptr)); }},
      {"OWFindNext", [] { return static_cast<int>(OWFindNext(nullptr)); }},
      {"OWCRC", [] { OWCRC(nullptr, 0x12); return -1; }},
      {"GetInfo version", [] { const char* info = nullptr; GetInfo(nullptr, &info); return info != nullptr ? -1 : 9; }},
      {"GetInfo text", [] { std::int32_t v = 0; GetInfo(&v, nullptr); return v == 0x10001 ? -1 : 9; }},
      {"GetInfo both", [] { GetInfo(nullptr, nullptr); return -1; }},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.call);
    const int result = c.run();
    EXPECT_TRUE(result == 0 || result == -1) << "a false result, or the valid half filled in";
    EXPECT_EQ(OWGetLastError(), ErrPortState);
  }
  EXPECT_TRUE(port.events.empty());
  EXPECT_EQ(OWClose(), 1);
  DriverUseSerialPort(nullptr);
}

}  // namespace
}  // namespace wirelink::testing
