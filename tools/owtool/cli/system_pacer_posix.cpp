// Sleeps that a signal can cut short: the handler writes to a pipe that every
// sleep polls, so a stop asked for during a sleep ends it at once.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

#include "system_pacer.h"

namespace owtool {
namespace {

volatile std::sig_atomic_t g_stopRequested = 0;
int g_wakeWrite = -1;

extern "C" void OnStopSignal(int) {
  g_stopRequested = 1;
  const int saved = errno;
  // The pipe never needs more than one byte: a full pipe already wakes the sleeper.
  const ssize_t written = write(g_wakeWrite, "!", 1);
  (void)written;
  errno = saved;
}

std::uint64_t MonotonicUs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

std::uint64_t MonotonicMs() { return MonotonicUs() / 1000u; }

bool MakeNonBlockingPipe(int fds[2]) {
  if (pipe(fds) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    (void)fcntl(fds[i], F_SETFD, FD_CLOEXEC);
    (void)fcntl(fds[i], F_SETFL, fcntl(fds[i], F_GETFL) | O_NONBLOCK);
  }
  return true;
}

class SystemPacer final : public onewire::Pacer {
 public:
  explicit SystemPacer(bool catchStopSignals) {
    if (!MakeNonBlockingPipe(wake_)) {
      wake_[0] = wake_[1] = -1;
      return;
    }
    if (!catchStopSignals) return;
    g_wakeWrite = wake_[1];
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocked call returns early and the rounds look at the flag.
    action.sa_flags = 0;
    // SIGHUP too: a terminal that closes, or a service manager's reload,
    // ends a watch or serve with its goodbye, never without a word.
    catching_ = sigaction(SIGINT, &action, &previousInt_) == 0 && sigaction(SIGTERM, &action, &previousTerm_) == 0 &&
                sigaction(SIGHUP, &action, &previousHup_) == 0;
  }

  ~SystemPacer() override {
    if (catching_) {
      sigaction(SIGINT, &previousInt_, nullptr);
      sigaction(SIGTERM, &previousTerm_, nullptr);
      sigaction(SIGHUP, &previousHup_, nullptr);
    }
    g_wakeWrite = -1;
    for (int fd : wake_) {
      if (fd >= 0) close(fd);
    }
  }

  std::uint64_t NowMs() override { return MonotonicMs(); }
  std::uint64_t NowUs() override { return MonotonicUs(); }

  std::time_t WallTime() override { return std::time(nullptr); }

  bool SleepMs(std::uint32_t ms) override {
    const std::uint64_t deadline = MonotonicMs() + ms;
    for (;;) {
      if (g_stopRequested != 0) return false;
      const std::uint64_t now = MonotonicMs();
      if (now >= deadline) return true;
      pollfd pfd{wake_[0], POLLIN, 0};
      // Without a pipe poll still sleeps out the time: a negative descriptor is skipped.
      const int ready = poll(&pfd, 1, static_cast<int>(deadline - now));
      if (ready > 0) {
        char drained[16];
        while (read(wake_[0], drained, sizeof drained) > 0) {
        }
      }
    }
  }

  bool StopRequested() override { return g_stopRequested != 0; }

 private:
  int wake_[2] = {-1, -1};  // the handler writes to [1], sleeps poll [0]
  bool catching_ = false;
  struct sigaction previousInt_ {};
  struct sigaction previousTerm_ {};
  struct sigaction previousHup_ {};
};

}  // namespace

std::unique_ptr<onewire::Pacer> MakeSystemPacer(bool catchStopSignals) {
  return std::make_unique<SystemPacer>(catchStopSignals);
}

}  // namespace owtool
