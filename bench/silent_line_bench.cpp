// How much CPU the driver burns while it waits for echoes that never come:
// 100 OWResive calls on a real pseudo-terminal whose other end never answers.
#include <pty.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "wirelink.h"

namespace {

double Seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main() {
  int master = -1;
  int slave = -1;
  char name[256];
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
    std::perror("openpty");
    return 1;
  }
  close(slave);  // the driver opens it by name; the master stays open and silent
  if (OWOpen(name) == 0) {
    std::fprintf(stderr, "OWOpen(%s) failed with code %d\n", name, OWGetLastError());
    return 1;
  }
  const int calls = 100;
  const double wall0 = Seconds(CLOCK_MONOTONIC);
  const double cpu0 = Seconds(CLOCK_PROCESS_CPUTIME_ID);
  int failed = 0;
  for (int i = 0; i < calls; ++i) {
    uint8_t value = 0;
    if (OWResive(&value) == 0) ++failed;
  }
  const double wall = Seconds(CLOCK_MONOTONIC) - wall0;
  const double cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
  OWClose();
  close(master);
  std::printf("silent line: %d OWResive calls, %d failed\n", calls, failed);
  std::printf("  wall %.3f s (%.1f ms per call), cpu %.4f s = %.2f%% of wall\n", wall, wall * 1000 / calls, cpu,
              100.0 * cpu / wall);
  return cpu < 0.05 * wall ? 0 : 2;
}
