// Many scratchpad reads through a noisy or slow line: every read yields the
// true temperature or a detected failure, never a wrong value.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ow_interface.h"
#include "sim_process.h"

namespace wirelink::testing {
namespace {

struct Tally {
  int good = 0;
  int detected = 0;  // a failed call or a CRC that did not hold
  int wrong = 0;
};

// One read as heatview makes it; the sensor sits at `celsius` (a DS18B20, so
// the scratchpad holds it exactly).
Tally ReadMany(const std::string& port, int reads, double celsius) {
  Tally tally;
  if (OWOpen(port.c_str()) == 0) {
    ADD_FAILURE() << "cannot open " << port;
    return tally;
  }
  // The first conversion replaces the sensor's power-on 85.0.
  if (OWReset() != 0) {
    OWSend(0xCC);
    OWSend(0x44);
  }
  for (int i = 0; i < reads; ++i) {
    std::uint8_t pad[9] = {};
    std::uint8_t crc = 0;
    bool ok = OWReset() != 0 && OWSend(0xCC) != 0 && OWSend(0xBE) != 0;
    for (int b = 0; ok && b < 9; ++b) {
      ok = OWResive(&pad[b]) != 0;
      OWCRC(&crc, pad[b]);
    }
    if (!ok || crc != 0) {
      ++tally.detected;
    } else if (static_cast<std::int16_t>(pad[0] | pad[1] << 8) / 16.0 == celsius) {
      ++tally.good;
    } else {
      ++tally.wrong;
      ADD_FAILURE() << "read " << i << " gave " << static_cast<std::int16_t>(pad[0] | pad[1] << 8) / 16.0;
    }
    // Start the next conversion; the simulator converts at once.
    if (OWReset() != 0) {
      OWSend(0xCC);
      OWSend(0x44);
    }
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

TEST(Soak, EveryReadSucceedsThroughA16MsAdapter) {
  DriverUseSerialPort(nullptr);
  SimProcess sim({"--conversion-scale", "0", "--device", "DS18B20:-3.0625", "--latency-ms", "16"});
  ASSERT_TRUE(sim.Started());
  const int reads = Count("SOAK_SLOW_READS", 100);
  const Tally t = ReadMany(sim.Path(), reads, -3.0625);
  std::printf("soak --latency-ms 16: %d reads, %d good, %d failures, %d wrong\n", reads, t.good, t.detected, t.wrong);
  EXPECT_EQ(t.good, reads);
}

}  // namespace
}  // namespace wirelink::testing
