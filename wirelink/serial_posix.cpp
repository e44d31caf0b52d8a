// The serial seam on POSIX terminals (real serial ports, USB-serial adapters,
// pseudo-terminals).
#include <fcntl.h>
#include <linux/serial.h>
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

std::uint64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

speed_t SpeedFor(std::uint32_t baud) {
  switch (baud) {
    case 4800: return B4800;
    case 9600: return B9600;
    case 115200: return B115200;
    default: return B0;
  }
}

class PosixSerialPort final : public SerialPort {
 public:
  SerialHandle Open(const char* name) override {
    saved_ = Saved{};
    // Non-blocking, so that neither the open nor a write can hang on modem
    // lines or flow control; every wait is made in poll() with a bound.
    int fd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return 0;
    if (fd <= STDERR_FILENO) {
      // With standard descriptors closed, the port would take one of them,
      // and a program's error messages would go out on the serial line.
      const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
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
    int exclusive = 0;
    if (ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive == 0 && ioctl(fd, TIOCEXCL) == 0) {
      saved_.madeExclusive = true;
    }
    // A USB-serial adapter holds received bytes back for its latency timer
    // (16 ms on many) unless asked for low latency. Best effort: ptys and
    // many drivers have no such setting (ENOTTY).
    serial_struct serial{};
    if (ioctl(fd, TIOCGSERIAL, &serial) == 0 && (serial.flags & ASYNC_LOW_LATENCY) == 0) {
      saved_.serialFlags = serial.flags;
      serial.flags |= ASYNC_LOW_LATENCY;
      saved_.madeLowLatency = ioctl(fd, TIOCSSERIAL, &serial) == 0;
    }
    return fd;
  }

  bool LoadSettings(SerialHandle port) override {
    if (!Valid(port)) return false;
    termios tio{};
    if (tcgetattr(Fd(port), &tio) != 0) return false;
    saved_.tio = tio;
    saved_.loaded = true;
    // A binary line: no echo, no line editing, no CR/NL translation, and no
    // software flow control, since an XOFF byte in an echo must not stop it.
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // No hardware flow control either: the adapter has no handshake lines,
    // and a CTS that never rises would hold every slot byte back.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | HUPCL | CRTSCTS);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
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

  bool SetTimeouts(SerialHandle port, std::uint32_t readMs, std::uint32_t writeMs) override {
    // A terminal has no time-outs of its own that fit: the waits are made in poll().
    if (!Valid(port)) return false;
    readMs_ = readMs;
    writeMs_ = writeMs;
    return true;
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

  SerialRead ReadByte(SerialHandle port, std::uint8_t* value) override {
    if (!Valid(port)) return SerialRead::Failed;
    const std::uint64_t deadline = MonotonicMs() + readMs_;
    for (;;) {
      const std::uint64_t now = MonotonicMs();
      const int remaining = now >= deadline ? 0 : static_cast<int>(deadline - now);
      pollfd pfd{Fd(port), POLLIN, 0};
      const int ready = poll(&pfd, 1, remaining);
      if (ready < 0 && errno != EINTR) return SerialRead::Failed;
      if (ready > 0) {
        // A raw terminal's read gives 0 both when nothing waits and when the
        // other end has gone; poll's hang-up flags tell the two apart.
        const ssize_t n = ::read(Fd(port), value, 1);
        if (n == 1) return SerialRead::Byte;
        if (n < 0 && errno != EAGAIN && errno != EINTR) return SerialRead::Failed;
        if ((pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return SerialRead::Failed;
      }
      // The deadline is never cut short, however early poll wakes.
      if (ready == 0 && MonotonicMs() >= deadline) return SerialRead::TimedOut;
    }
  }

  std::uint32_t WriteBytes(SerialHandle port, const std::uint8_t* data, std::uint32_t count) override {
    if (!Valid(port)) return 0;
    const std::uint64_t deadline = MonotonicMs() + writeMs_;
    std::uint32_t taken = 0;
    // The terminal takes what its output buffer has room for; the rest
    // waits in poll() for room, until the one deadline for them all.
    while (taken < count) {
      const ssize_t n = ::write(Fd(port), data + taken, count - taken);
      if (n > 0) {
        taken += static_cast<std::uint32_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) return taken;
      const std::uint64_t now = MonotonicMs();
      if (now >= deadline) return taken;
      pollfd pfd{Fd(port), POLLOUT, 0};
      if (poll(&pfd, 1, static_cast<int>(deadline - now)) < 0 && errno != EINTR) return taken;
    }
    return taken;
  }

  void RestoreSettings(SerialHandle port) override {
    if (!Valid(port)) return;
    const int fd = Fd(port);
    // TCSANOW: every echo has come back, so nothing of ours is still going
    // out, and a port that flow control holds must not hold the close.
    if (saved_.loaded) (void)tcsetattr(fd, TCSANOW, &saved_.tio);
    if (saved_.madeLowLatency) {
      serial_struct serial{};
      if (ioctl(fd, TIOCGSERIAL, &serial) == 0) {
        serial.flags = saved_.serialFlags;
        (void)ioctl(fd, TIOCSSERIAL, &serial);
      }
    }
    if (saved_.madeExclusive) (void)ioctl(fd, TIOCNXCL);
    saved_ = Saved{};
  }

  void Close(SerialHandle port) override {
    if (!Valid(port)) return;
    (void)flock(Fd(port), LOCK_UN);
    (void)::close(Fd(port));
  }

  std::uint32_t TickMs() override { return static_cast<std::uint32_t>(MonotonicMs()); }

 private:
  static int Fd(SerialHandle port) { return static_cast<int>(port); }
  // Handle 0 is the closed driver's, never descriptor 0: every call on it fails.
  static bool Valid(SerialHandle port) { return port > 0; }

  // What the port was like before we changed it.
  struct Saved {
    bool loaded = false;
    termios tio{};
    bool madeExclusive = false;
    bool madeLowLatency = false;
    int serialFlags = 0;
  };

  Saved saved_;
  termios settings_{};  // the open port's settings, amended; every speed change applies them again
  std::uint32_t readMs_ = 0;
  std::uint32_t writeMs_ = 0;
};

}  // namespace

SerialPort& PlatformSerialPort() {
  static PosixSerialPort port;
  return port;
}

}  // namespace wirelink
