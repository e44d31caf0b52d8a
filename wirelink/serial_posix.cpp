// The serial seam on POSIX terminals (real serial ports, USB-serial adapters,
// pseudo-terminals).
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "serial_port.h"

namespace wirelink {
namespace {

constexpr int kWriteStallMs = 1000;  // a byte the port will not take by then counts as not written

std::uint64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

speed_t SpeedFor(std::uint32_t baud) {
  switch (baud) {
    case 9600: return B9600;
    case 115200: return B115200;
    default: return B0;
  }
}

class PosixSerialPort final : public SerialPort {
 public:
  SerialHandle Open(const char* name) override {
    // Non-blocking, so that neither the open nor a write can hang on modem
    // lines or flow control; every wait is made in poll() with a bound.
    int fd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return 0;
    if (fd == 0) {
      // 0 means "no port" to callers: move the port off descriptor 0.
      const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
      ::close(fd);
      if (moved < 0) return 0;
      fd = moved;
    }
    // Exclusive: TIOCEXCL keeps other openers out (root excepted), the lock
    // keeps out a second open from this process or any other.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      return 0;
    }
    (void)ioctl(fd, TIOCEXCL);
    return fd;
  }

  bool LoadSettings(SerialHandle port) override {
    if (!Valid(port)) return false;
    termios tio{};
    if (tcgetattr(Fd(port), &tio) != 0) return false;
    // A binary line: no echo, no line editing, no CR/NL translation, and no
    // software flow control, since an XOFF byte in an echo must not stop it.
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | HUPCL);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;  // hardware flow control stays as it was
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    settings_ = tio;
    return true;
  }

  bool ApplySettings(SerialHandle port, std::uint32_t baud) override {
    const speed_t speed = SpeedFor(baud);
    if (!Valid(port) || speed == B0) return false;
    termios tio = settings_;
    if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0) return false;
    // TCSADRAIN: bytes already written go out at the speed they were written at.
    if (tcsetattr(Fd(port), TCSADRAIN, &tio) != 0) return false;
    termios now{};
    if (tcgetattr(Fd(port), &now) != 0) return false;
    return cfgetospeed(&now) == speed && cfgetispeed(&now) == speed;
  }

  void SetControlLines(SerialHandle port) override {
    // A pseudo-terminal has no modem lines; the answers are of no interest.
    if (!Valid(port)) return;
    int dtr = TIOCM_DTR;
    int rts = TIOCM_RTS;
    (void)ioctl(Fd(port), TIOCMBIS, &dtr);
    (void)ioctl(Fd(port), TIOCMBIC, &rts);
  }

  void PurgeInput(SerialHandle port) override {
    if (Valid(port)) (void)tcflush(Fd(port), TCIFLUSH);
  }

  std::uint32_t BytesWaiting(SerialHandle port) override {
    int count = 0;
    if (!Valid(port)) return 0;
    if (ioctl(Fd(port), FIONREAD, &count) != 0 || count < 0) return 0;
    return static_cast<std::uint32_t>(count);
  }

  bool WaitForInput(SerialHandle port, std::uint32_t timeoutMs) override {
    if (!Valid(port)) return false;
    const std::uint64_t deadline = MonotonicMs() + timeoutMs;
    for (;;) {
      const std::uint64_t now = MonotonicMs();
      const int remaining = now >= deadline ? 0 : static_cast<int>(deadline - now);
      pollfd pfd{Fd(port), POLLIN, 0};
      const int ready = poll(&pfd, 1, remaining);
      if (ready > 0) return true;  // a byte, or a hang-up that the read will report
      if (ready < 0 && errno != EINTR) return true;
      // poll may wake a little early on a coarse clock; the deadline is never cut short.
      if (ready == 0 && MonotonicMs() >= deadline) return false;
    }
  }

  bool ReadByte(SerialHandle port, std::uint8_t* value) override {
    if (!Valid(port)) return false;
    for (;;) {
      const ssize_t n = ::read(Fd(port), value, 1);
      if (n == 1) return true;
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
  }

  bool WriteByte(SerialHandle port, std::uint8_t value) override {
    if (!Valid(port)) return false;
    const std::uint64_t deadline = MonotonicMs() + kWriteStallMs;
    for (;;) {
      const ssize_t n = ::write(Fd(port), &value, 1);
      if (n == 1) return true;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) return false;
      const std::uint64_t now = MonotonicMs();
      if (now >= deadline) return false;
      pollfd pfd{Fd(port), POLLOUT, 0};
      if (poll(&pfd, 1, static_cast<int>(deadline - now)) < 0 && errno != EINTR) return false;
    }
  }

  void Close(SerialHandle port) override {
    if (!Valid(port)) return;
    (void)flock(Fd(port), LOCK_UN);
    (void)::close(Fd(port));
  }

  std::uint32_t TickMs() override { return static_cast<std::uint32_t>(MonotonicMs()); }

  void SleepMs(std::uint32_t ms) override {
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }

 private:
  static int Fd(SerialHandle port) { return static_cast<int>(port); }
  // Handle 0 is the closed driver's, never descriptor 0: every call on it fails.
  static bool Valid(SerialHandle port) { return port > 0; }

  termios settings_{};  // the open port's settings, amended; every speed change applies them again
};

}  // namespace

SerialPort& PlatformSerialPort() {
  static PosixSerialPort port;
  return port;
}

}  // namespace wirelink
