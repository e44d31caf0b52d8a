// How many times a sensor read and a search step wait for an echo that has
// not arrived yet, and what those waits cost on Windows, whose timer ticks
// every 15.6 ms by default: a wait polled with Sleep(1) lasts at least one
// tick, while a ReadFile under comm time-outs returns as the byte arrives.
// Counted on the fake port and bus model, on a virtual clock.
#include <cstdio>

#include "bus_model.h"
#include "fake_serial_port.h"
#include "scratchpad_exchange.h"

namespace {

using wirelink::testing::FakeSerialPort;

constexpr double kTickMs = 15.625;

bool SensorRead() {
  std::uint8_t pad[9];
  return wirelink::testing::ReadScratchpad(pad) && wirelink::testing::StartConversion();
}

struct Count {
  std::size_t waits;
  double lineMs;  // virtual time the operation took with echoes `latencyUs` late
};

template <typename Op>
Count Measure(FakeSerialPort& port, Op op) {
  const std::size_t waits = port.blockingReads;
  const std::uint64_t start = port.nowUs;
  if (!op()) std::fprintf(stderr, "windows_wait_model: an operation failed\n");
  return {port.blockingReads - waits, static_cast<double>(port.nowUs - start) / 1000.0};
}

}  // namespace

int main() {
  std::printf("echo waits per operation, and their cost on Windows with a %.1f ms timer tick\n", kTickMs);
  std::printf("%-14s %-12s %-16s %-26s %-26s\n", "echo latency", "operation", "timer waits", "Sleep(1) polling (before)",
              "comm time-outs (after)");
  for (std::uint64_t latencyUs : {100u, 1'000u, 2'000u}) {
    owsim::BusModel bus;
    for (std::uint64_t serial : {1u, 2u, 3u}) {
      bus.Attach(owsim::DeviceKind::DS18B20, owsim::MakeRomCode(0x28, serial), 21.5).SetConversionScale(0);
    }
    FakeSerialPort port;
    port.bus = &bus;
    port.latencyUs = latencyUs;
    wirelink::DriverUseSerialPort(&port);
    if (OWOpen("COM1") == 0 || !wirelink::PortResync()) return 1;
    SearchState state{};
    const Count read = Measure(port, SensorRead);
    const Count search = Measure(port, [&] { return OWFindFirst(&state) != 0 && state.Found == 1; });
    OWClose();
    wirelink::DriverUseSerialPort(nullptr);
    for (const auto& [name, c] : {std::pair{"sensor read", read}, std::pair{"search step", search}}) {
      // Each wait polled with Sleep(1) lasts a whole tick at the least, and
      // the echo is only seen at the end of it.
      const double before = c.lineMs + static_cast<double>(c.waits) * (kTickMs - static_cast<double>(latencyUs) / 1000.0);
      char latency[16];
      std::snprintf(latency, sizeof latency, "%.1f ms", static_cast<double>(latencyUs) / 1000.0);
      char waits[24];
      std::snprintf(waits, sizeof waits, "%zu -> 0", c.waits);
      std::printf("%-14s %-12s %-16s %12.1f ms %25.1f ms\n", latency, name, waits, before, c.lineMs);
    }
  }
  std::printf("(before: every wait a timer wait of one tick; after: no timer waits, each read returns as its byte arrives)\n");
  return 0;
}
