// Many scratchpad reads through a noisy or slow line: every read yields the
// true temperature or a detected failure, never a wrong value.
#include <gtest/gtest.h>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "serial_link.h"
#include "scratchpad_exchange.h"
#include "sim_process.h"

namespace wirelink::testing {
namespace {

struct Tally {
  int good = 0;
  int detected = 0;  // a failed call or a CRC that did not hold
  int wrong = 0;
  int detectedAfterDetected = 0;  // a failure right after a failure
};

enum class Outcome { Good, Detected, Wrong };

// One scratchpad read as heatview makes it, then the next conversion.
Outcome ReadOnce(double celsius) {
  std::uint8_t pad[9] = {};
  Outcome outcome = Outcome::Good;
  if (!ReadScratchpad(pad)) {
    outcome = Outcome::Detected;
  } else if (RawTemperature(pad) / 16.0 != celsius) {
    outcome = Outcome::Wrong;
    ADD_FAILURE() << "a read gave " << RawTemperature(pad) / 16.0;
  }
  StartConversion();
  return outcome;
}

double NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// One read as heatview makes it; the sensor sits at `celsius` (a DS18B20, so
// the scratchpad holds it exactly).
Tally ReadMany(const std::string& port, int reads, double celsius) {
  Tally tally;
  if (OWOpen(port.c_str()) == 0) {
    ADD_FAILURE() << "cannot open " << port;
    return tally;
  }
  StartConversion();  // the first replaces the sensor's power-on 85.0
  Outcome last = Outcome::Good;
  for (int i = 0; i < reads; ++i) {
    const Outcome outcome = ReadOnce(celsius);
    switch (outcome) {
      case Outcome::Good: ++tally.good; break;
      case Outcome::Detected:
        ++tally.detected;
        if (last == Outcome::Detected) ++tally.detectedAfterDetected;
        break;
      case Outcome::Wrong: ++tally.wrong; break;
    }
    last = outcome;
  }
  OWClose();
  return tally;
}

int Count(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::atoi(value) : fallback;
}

TEST(Soak, FlippedEchoesNeverYieldAWrongTemperature) {
  DriverUseSerialPort(nullptr);
  // SOAK_DROP adds lost echoes to the flipped ones.
  const char* drop = std::getenv("SOAK_DROP");
  std::vector<std::string> args = {"--conversion-scale", "0", "--device", "DS18B20:21.4375", "--flip", "0.001",
                                   "--seed", "11"};
  if (drop != nullptr) args.insert(args.end(), {"--drop", drop});
  SimProcess sim(args);
  ASSERT_TRUE(sim.Started());
  const int reads = Count("SOAK_READS", 1000);
  const Tally t = ReadMany(sim.Path(), reads, 21.4375);
  std::printf("soak --flip 0.001%s%s: %d reads, %d good, %d failures detected, %d wrong\n",
              drop != nullptr ? " --drop " : "", drop != nullptr ? drop : "", reads, t.good, t.detected, t.wrong);
  EXPECT_EQ(t.wrong, 0);
  EXPECT_EQ(t.good + t.detected, reads);
  EXPECT_GT(t.good, reads * 8 / 10);
}

// Through a 16 ms adapter an echo has 34 ms to spare, and a machine that
// stalls the simulator or the reader longer than that now and then (about
// one echo wait in a thousand here) fails that read. It must fail alone: a
// late echo never spoils the read after it, and never gives a wrong value.
TEST(Soak, ThroughA16MsAdapterAFailedReadNeverSpoilsTheNext) {
  DriverUseSerialPort(nullptr);
  SimProcess sim({"--conversion-scale", "0", "--device", "DS18B20:-3.0625", "--latency-ms", "16"});
  ASSERT_TRUE(sim.Started());
  const int reads = Count("SOAK_SLOW_READS", 100);
  const Tally t = ReadMany(sim.Path(), reads, -3.0625);
  std::printf("soak --latency-ms 16: %d reads, %d good, %d failures (%d of them right after a failure), %d wrong\n",
              reads, t.good, t.detected, t.detectedAfterDetected, t.wrong);
  EXPECT_EQ(t.wrong, 0);
  EXPECT_EQ(t.detectedAfterDetected, 0);
  EXPECT_GE(t.good, reads * 95 / 100);
}

// A 16 ms adapter whose latency jumps to 300 ms for half a second, again
// and again. Reads caught in a spike may fail; none may give a wrong value,
// and the first read that begins once the spike's echoes are all due
// succeeds. (The reads after it meet the machine's own stalls, as in the
// test above, and are counted.)
TEST(Soak, LatencySpikesNeverGiveAWrongValueAndReadsAfterThemSucceed) {
  DriverUseSerialPort(nullptr);
  SimProcess sim({"--conversion-scale", "0", "--device", "DS18B20:18.125", "--latency-ms", "16"});
  ASSERT_TRUE(sim.Started());
  ASSERT_EQ(OWOpen(sim.Path().c_str()), 1);
  // The first replaces the power-on value. The machine's own stalls can make
  // one echo miss its deadline (see above), so it is tried a few times.
  bool started = false;
  for (int attempt = 0; attempt < 5 && !started; ++attempt) started = StartConversion();
  ASSERT_TRUE(started);
  // The spike ends within its half second of the reply; its last echoes
  // are due 300 ms after that, and the simulator sends them a little later.
  constexpr double kSpikeMs = 300, kDurationMs = 500, kDeliveryMarginMs = 100, kClearMs = 2000;
  const int spikes = Count("SOAK_SPIKES", 5);
  Tally inSpike, afterSpike;
  for (int i = 0; i < spikes; ++i) {
    ASSERT_EQ(sim.Control("stall 300 500"), "ok");
    const double due = NowMs() + kDurationMs + kSpikeMs + kDeliveryMarginMs;
    bool firstAfter = true;
    for (double start = NowMs(); start < due + kClearMs; start = NowMs()) {
      const Outcome outcome = ReadOnce(18.125);
      Tally& tally = start >= due ? afterSpike : inSpike;
      (outcome == Outcome::Good ? tally.good : outcome == Outcome::Detected ? tally.detected : tally.wrong)++;
      if (start >= due && firstAfter) {
        firstAfter = false;
        EXPECT_EQ(outcome, Outcome::Good) << "spike " << i << ": the first read that began after the spike's echoes "
                                          << "were due (" << start - due + kDeliveryMarginMs << " ms after) failed";
      }
    }
  }
  OWClose();
  std::printf("soak, %d spikes of 300 ms for 0.5 s on a 16 ms line: during a spike %d good, %d failed, %d wrong; "
              "after it %d good, %d failed, %d wrong\n",
              spikes, inSpike.good, inSpike.detected, inSpike.wrong, afterSpike.good, afterSpike.detected,
              afterSpike.wrong);
  EXPECT_EQ(inSpike.wrong + afterSpike.wrong, 0);
  EXPECT_GE(afterSpike.good, afterSpike.detected * 19) << "after the spikes, reads fail no more than the line does";
  EXPECT_GT(inSpike.detected, 0) << "the spikes must bite, or this tests nothing";
}

}  // namespace
}  // namespace wirelink::testing
