// Wall and CPU time of the driver's operations against the bus simulator on a
// real pseudo-terminal, as medians over many runs, at several adapter latencies;
// and a scratchpad read with byte calls beside the same read as one block.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "sim_process.h"
#include "wirelink.h"

namespace {

double Now(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Figure {
  double wallMs;
  double cpuMs;
};

Figure Median(int runs, const std::function<bool()>& op, int* failures) {
  std::vector<double> wall, cpu;
  for (int i = 0; i < runs; ++i) {
    const double w0 = Now(CLOCK_MONOTONIC), c0 = Now(CLOCK_PROCESS_CPUTIME_ID);
    if (!op()) ++*failures;
    wall.push_back(Now(CLOCK_MONOTONIC) - w0);
    cpu.push_back(Now(CLOCK_PROCESS_CPUTIME_ID) - c0);
  }
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

bool SensorRead() {
  bool ok = OWReset() && OWSend(0xCC) && OWSend(0xBE);
  uint8_t crc = 0;
  for (int i = 0; ok && i < 9; ++i) {
    uint8_t b = 0;
    ok = OWResive(&b);
    OWCRC(&crc, b);
  }
  ok = ok && crc == 0;
  return OWReset() && OWSend(0xCC) && OWSend(0x44) && ok;
}

// The scratchpad of the device with this code, by Match ROM: with byte calls,
// or as one block. False when a call fails or the CRC does not hold.
bool ScratchpadByBytes(const uint8_t (&rom)[8]) {
  bool ok = OWReset() && OWSend(0x55);
  for (int i = 0; ok && i < 8; ++i) ok = OWSend(rom[i]);
  ok = ok && OWSend(0xBE);
  uint8_t crc = 0;
  for (int i = 0; ok && i < 9; ++i) {
    uint8_t b = 0;
    ok = OWResive(&b);
    OWCRC(&crc, b);
  }
  return ok && crc == 0;
}

bool ScratchpadByBlock(const uint8_t (&rom)[8]) {
  uint8_t block[19];
  block[0] = 0x55;
  for (int i = 0; i < 8; ++i) block[1 + i] = rom[i];
  block[9] = 0xBE;
  for (int i = 10; i < 19; ++i) block[i] = 0xFF;
  if (!OWReset() || !OWBlock(block, sizeof block)) return false;
  uint8_t crc = 0;
  for (int i = 10; i < 19; ++i) OWCRC(&crc, block[i]);
  return crc == 0;
}

}  // namespace

struct Row {
  std::string name;
  Figure read;
  Figure search;
  Figure byBytes;  // a scratchpad by Match ROM, byte calls
  Figure byBlock;  // the same as one OWBlock
};

// The same simulated bus read by digitemp_DS9097, a peer that drives the same
// kind of passive adapter: whole-process times, as a user would see them.
double TimeCommand(const std::string& command) {
  const double w0 = Now(CLOCK_MONOTONIC);
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  return status == 0 ? Now(CLOCK_MONOTONIC) - w0 : -1;
}

double MedianCommand(const std::string& command, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const double t = TimeCommand(command);
    if (t < 0) return -1;
    times.push_back(t);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void ComparePeer(const std::vector<Row>& ours, int runs) {
  const char* peer = "/usr/bin/digitemp_DS9097";
  if (access(peer, X_OK) != 0) {
    std::printf("\n(digitemp_DS9097 not installed: no comparison)\n");
    return;
  }
  std::printf("\ncompared with digitemp_DS9097 (whole process; read = one sensor by Match ROM, search = all three)\n");
  std::printf("%-14s %12s %12s %8s %14s %14s %8s\n", "owsim", "read ours", "digitemp", "ratio", "search ours",
              "digitemp", "ratio");
  const int peerRuns = std::max(3, runs / 4);
  for (const Row& row : ours) {
    if (row.name != "latency 0" && row.name != "latency 2 ms") continue;
    std::vector<std::string> args = {"--conversion-scale", "0", "--device", "DS18B20:21.5", "--device", "DS18B20:22",
                                     "--device", "DS18S20:23"};
    if (row.name == "latency 2 ms") args.insert(args.end(), {"--latency-ms", "2"});
    wirelink::testing::SimProcess sim(args);
    if (!sim.Started()) continue;
    char config[] = "/tmp/line_bench_digitemp.XXXXXX";
    const int fd = mkstemp(config);
    if (fd >= 0) close(fd);
    const std::string base = std::string(peer) + " -q -s " + sim.Path() + " -c " + config;
    // Our search step finds one device; the peer's -i lists all three.
    const double search = MedianCommand(base + " -i", peerRuns);
    const double read = MedianCommand(base + " -t 1 -r 1", peerRuns);
    unlink(config);
    std::printf("%-14s %9.1f ms %9.1f ms %7.1fx %11.1f ms %11.1f ms %7.1fx\n", row.name.c_str(), row.read.wallMs, read,
                read / row.read.wallMs, 3 * row.search.wallMs, search, search / (3 * row.search.wallMs));
  }
  std::printf("(ours: the in-process sensor read above; search ours: three search steps)\n");
}

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 31;
  std::vector<std::vector<std::string>> setups = {
      {}, {"--latency-ms", "2"}, {"--latency-ms", "16"}, {"--usb-frame-ms", "16"}, {"--wire-time"}};
  if (argc > 2) setups.push_back({"--latency-ms", argv[2]});
  std::printf("median of %d runs per figure; wall ms / cpu ms\n", runs);
  std::printf("%-22s %-22s %-22s %-22s %-22s %-22s\n", "owsim", "reset", "OWSend", "OWResive", "sensor read",
              "search step (1 of 3)");
  int worstCpuShare = 0;
  std::vector<Row> results;
  for (const auto& extra : setups) {
    std::vector<std::string> args = {"--conversion-scale", "0", "--device", "DS18B20:21.5", "--device", "DS18B20:22",
                                     "--device", "DS18S20:23"};
    args.insert(args.end(), extra.begin(), extra.end());
    wirelink::testing::SimProcess sim(args);
    if (!sim.Started() || !OWOpen(sim.Path().c_str())) {
      std::fprintf(stderr, "line_bench: cannot start owsim or open its port\n");
      return 1;
    }
    int failures = 0;
    SearchState state{};
    const Figure reset = Median(runs, [] { return OWReset() != 0; }, &failures);
    const Figure send = Median(runs, [] { return OWSend(0xCC) != 0; }, &failures);
    const Figure receive = Median(runs, [] { uint8_t b; return OWResive(&b) != 0; }, &failures);
    // The read addresses every device with Skip ROM; only the timing counts here.
    const Figure read = Median(runs, [] { SensorRead(); return true; }, &failures);
    const Figure search = Median(runs, [&] { return OWFindFirst(&state) != 0 && state.Found == 1; }, &failures);
    uint8_t rom[8];
    for (int i = 0; i < 8; ++i) rom[i] = state.RomCode[i];
    const Figure byBytes = Median(runs, [&] { return ScratchpadByBytes(rom); }, &failures);
    const Figure byBlock = Median(runs, [&] { return ScratchpadByBlock(rom); }, &failures);
    OWClose();
    const std::string name = extra.empty()                    ? "latency 0"
                             : extra[0] == "--wire-time"    ? "wire time"
                             : extra[0] == "--usb-frame-ms" ? "USB frame " + extra[1] + " ms"
                                                            : "latency " + extra[1] + " ms";
    auto cell = [](const Figure& f) {
      char text[32];
      std::snprintf(text, sizeof text, "%8.3f / %6.3f", f.wallMs, f.cpuMs);
      return std::string(text);
    };
    std::printf("%-22s %-22s %-22s %-22s %-22s %-22s\n", name.c_str(), cell(reset).c_str(), cell(send).c_str(),
                cell(receive).c_str(), cell(read).c_str(), cell(search).c_str());
    std::printf("%-22s cpu per sensor read: %.1f%% of its wall time%s\n", "", 100.0 * read.cpuMs / read.wallMs,
                failures ? " (some operations failed!)" : "");
    // With echoes at once there is nothing to wait for: the CPU share there
    // is the cost of the system calls, not spinning.
    if (!extra.empty() && extra[0] == "--latency-ms") worstCpuShare = std::max(worstCpuShare, static_cast<int>(100.0 * read.cpuMs / read.wallMs));
    results.push_back({name, read, search, byBytes, byBlock});
  }
  std::printf("\nscratchpad read by Match ROM (a reset, then 0x55, the code, 0xBE and nine bytes read),\n"
              "with byte calls or as one OWBlock; wall ms / cpu ms\n");
  std::printf("%-22s %-22s %-22s %s\n", "owsim", "byte calls", "one block", "block faster by");
  for (const Row& row : results) {
    std::printf("%-22s %8.3f / %6.3f      %8.3f / %6.3f      %.1fx\n", row.name.c_str(), row.byBytes.wallMs,
                row.byBytes.cpuMs, row.byBlock.wallMs, row.byBlock.cpuMs, row.byBytes.wallMs / row.byBlock.wallMs);
  }
  std::printf("\nline time of one sensor read at wire speed: 2 resets at 9600 baud (2 x 1.042 ms) and 104 slots at\n"
              "115200 baud (104 x 86.8 us) = %.1f ms\n", 2 * 10 * 1000.0 / 9600 + 104 * 10 * 1000.0 / 115200);
  ComparePeer(results, runs);
  return worstCpuShare < 10 ? 0 : 2;
}
