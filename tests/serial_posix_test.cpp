// The POSIX backend on real pseudo-terminals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "serial_link.h"

namespace wirelink {
namespace {

class Pty : public ::testing::Test {
 protected:
  void SetUp() override {
    DriverUseSerialPort(nullptr);
    char name[256];
    ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    path_ = name;
  }
  void TearDown() override {
    OWClose();
    close(slave_);
    close(master_);
  }
  // Answers each byte the driver writes with `echo(byte)`, as an adapter would.
  template <typename F>
  void Answer(int count, F echo) {
    for (int i = 0; i < count; ++i) {
      pollfd pfd{master_, POLLIN, 0};
      ASSERT_EQ(poll(&pfd, 1, 1000), 1);
      std::uint8_t b = 0;
      ASSERT_EQ(read(master_, &b, 1), 1);
      const std::uint8_t e = echo(b);
      ASSERT_EQ(write(master_, &e, 1), 1);
    }
  }
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

TEST_F(Pty, OpenSetsARawLineAt9600) {
  ASSERT_EQ(OWOpen(path_.c_str()), 1) << OWGetLastError();
  termios tio{};
  ASSERT_EQ(tcgetattr(slave_, &tio), 0);
  EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B9600));
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB), 0u);
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  EXPECT_GT(OWPort(), 0);
}

TEST_F(Pty, ASecondOpenOfTheSamePortFails) {
  ASSERT_EQ(OWOpen(path_.c_str()), 1);
  // The driver serves one port: a second open through it is a state error.
  EXPECT_EQ(OWOpen(path_.c_str()), 0);
  EXPECT_EQ(OWGetLastError(), ErrPortState);
  // Another opener (here the backend itself, as another process would) is kept out.
  EXPECT_EQ(PlatformSerialPort().Open(path_.c_str()), 0);
}

TEST_F(Pty, ANameThatIsNoTerminalIsClosedAgain) {
  EXPECT_EQ(OWOpen("/dev/null"), 0);
  EXPECT_EQ(OWGetLastError(), ErrPortIo);
  EXPECT_EQ(OWPort(), 0);
  EXPECT_EQ(OWOpen("/nonexistent/ttyS99"), 0);
  EXPECT_EQ(OWGetLastError(), ErrPortIo);
  // The null device was closed: a terminal can be opened right after.
  EXPECT_EQ(OWOpen(path_.c_str()), 1);
}

TEST_F(Pty, SlotBytesTravelAtTheirSpeedsAndFlowControlBytesPass) {
  ASSERT_EQ(OWOpen(path_.c_str()), 1);
  // The adapter's side below starts after the open, whose probe for the
  // adapter nothing answered: its bytes are not the ones counted here.
  ASSERT_EQ(tcflush(master_, TCIFLUSH), 0);
  struct Seen {
    std::uint8_t byte;
    speed_t speed;
  };
  std::vector<Seen> seen;
  // The adapter's side: a presence pulse for the reset, and XOFF (0x13, bit 0
  // set) as the echo of every read slot: a line with software flow control
  // would swallow it and stop.
  std::thread adapter([&] {
    for (int i = 0; i < 1 + 8 + 8 + 1; ++i) {
      pollfd pfd{master_, POLLIN, 0};
      if (poll(&pfd, 1, 2000) != 1) return;
      std::uint8_t b = 0;
      if (read(master_, &b, 1) != 1) return;
      termios tio{};
      tcgetattr(master_, &tio);
      seen.push_back({b, cfgetospeed(&tio)});
      const std::uint8_t echo = b == 0xF0 ? 0xE0 : b == 0xFF ? 0x13 : b;
      if (write(master_, &echo, 1) != 1) return;
    }
  });
  EXPECT_EQ(OWReset(), 1);
  EXPECT_EQ(OWSend(0x0F), 1);
  std::uint8_t value = 0;
  EXPECT_EQ(OWResive(&value), 1);
  EXPECT_EQ(value, 0xFF);
  EXPECT_EQ(OWReset(), 1);
  adapter.join();
  ASSERT_EQ(seen.size(), 18u);
  EXPECT_EQ(seen[0].byte, 0xF0);
  EXPECT_EQ(seen[0].speed, static_cast<speed_t>(B9600));
  for (int i = 1; i < 17; ++i) EXPECT_EQ(seen[i].speed, static_cast<speed_t>(B115200)) << i;
  EXPECT_EQ(seen[17].speed, static_cast<speed_t>(B9600));
}

TEST_F(Pty, ReceiveFailsAfterItsDeadlineWhenNobodyAnswers) {
  ASSERT_EQ(OWOpen(path_.c_str()), 1);
  std::uint8_t value = 0x5A;
  EXPECT_EQ(OWResive(&value), 0);
  EXPECT_EQ(OWGetLastError(), ErrNone);
}

double NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A whole block of slot bytes goes to the terminal in one call and arrives in
// order; a terminal whose other end stops reading fills up, and the call
// gives up at its deadline with what it could hand over.
TEST_F(Pty, WriteBytesHandsOverABlockInOrderAndGivesUpAtItsDeadline) {
  SerialPort& serial = PlatformSerialPort();
  const SerialHandle port = serial.Open(path_.c_str());
  ASSERT_NE(port, 0);
  ASSERT_TRUE(serial.LoadSettings(port));
  ASSERT_TRUE(serial.SetTimeouts(port, 50, 200));
  ASSERT_TRUE(serial.ApplySettings(port, 115200));
  std::vector<std::uint8_t> block(4088);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  ASSERT_EQ(serial.WriteBytes(port, block.data(), static_cast<std::uint32_t>(block.size())), block.size());
  std::vector<std::uint8_t> arrived;
  while (arrived.size() < block.size()) {
    pollfd pfd{master_, POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 1000), 1) << arrived.size() << " bytes arrived";
    std::uint8_t chunk[1024];
    const ssize_t n = read(master_, chunk, sizeof chunk);
    ASSERT_GT(n, 0);
    arrived.insert(arrived.end(), chunk, chunk + n);
  }
  EXPECT_EQ(arrived, block);

  const std::vector<std::uint8_t> flood(1u << 20, 0xFF);
  const double start = NowMs();
  const std::uint32_t taken = serial.WriteBytes(port, flood.data(), static_cast<std::uint32_t>(flood.size()));
  const double took = NowMs() - start;
  EXPECT_GT(taken, 0u);
  EXPECT_LT(taken, flood.size());
  EXPECT_GE(took, 199.0) << "the deadline in full";
  EXPECT_LT(took, 2000.0);
  EXPECT_EQ(serial.WriteBytes(0, block.data(), 8), 0u) << "no port takes nothing";
  serial.RestoreSettings(port);
  serial.Close(port);
}

double ThreadCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A wrong device, or a noisy line, that sends at 115200 baud without end:
// no reset can be judged on it, and waiting for a quiet line must neither
// last for ever nor take a core.
TEST_F(Pty, APortThatNeverStopsSendingFailsTheResetWithinASecondOrSo) {
  std::atomic<bool> stop{false};
  std::thread talker([&] {
    const std::uint8_t burst[12] = {0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C};
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (!stop) {
      (void)!write(master_, burst, sizeof burst);  // about 11.5 kB/s, in 1 ms bursts
      next.tv_nsec += 1'000'000;
      if (next.tv_nsec >= 1'000'000'000) {
        next.tv_nsec -= 1'000'000'000;
        ++next.tv_sec;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
  });
  // The port sends from before the open on, as one that sends on its own
  // does: the open's probe takes a byte of it for an echo.
  if (OWOpen(path_.c_str()) != 1) {
    stop = true;
    talker.join();
    FAIL() << "the open failed: code " << OWGetLastError();
  }
  // The master side takes the reset byte, were one written, so that it cannot block.
  const double cpuBefore = ThreadCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  const OWBool result = OWReset();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = ThreadCpuSeconds() - cpuBefore;
  stop = true;
  talker.join();
  std::printf("a streaming port: the reset failed after %.3f s, using %.4f s of CPU (%.2f%%)\n", wall, cpu,
              100.0 * cpu / wall);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(OWGetLastError(), ErrPortIo);
  EXPECT_GE(wall, 0.9);
  EXPECT_LT(wall, 3.0) << "bounded";
  EXPECT_LT(cpu, 0.25 * wall) << "waits block; it does not spin on the stream (" << cpu << " s CPU in " << wall
                              << " s)";
}

// What OWOpen changed, OWClose puts back: another program, not root, can
// open the port afterwards, and a terminal is left as it was found.
TEST_F(Pty, CloseLeavesThePortAsItWasFound) {
  termios before{};
  ASSERT_EQ(tcgetattr(slave_, &before), 0);
  before.c_cflag |= CRTSCTS;  // a port set up for a modem
  ASSERT_EQ(tcsetattr(slave_, TCSANOW, &before), 0);
  ASSERT_EQ(tcgetattr(slave_, &before), 0);

  ASSERT_EQ(OWOpen(path_.c_str()), 1);
  termios during{};
  ASSERT_EQ(tcgetattr(slave_, &during), 0);
  EXPECT_EQ(during.c_cflag & CRTSCTS, 0u) << "the adapter has no handshake lines";
  ASSERT_EQ(OWClose(), 1);

  termios after{};
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  EXPECT_EQ(0, std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc));
  int exclusive = -1;
  ASSERT_EQ(ioctl(slave_, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0) << "no longer exclusive";

  if (geteuid() != 0) GTEST_SKIP() << "opening as another user needs root to become one";
  ASSERT_EQ(chmod(path_.c_str(), 0666), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    const int fd = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    _exit(fd >= 0 ? 0 : errno == EBUSY ? 1 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: busy, still exclusive; 2: another failure; 3: could not drop root";
}

// With its standard descriptors closed, a program must not get the port as
// one of them, or its error messages would go out on the serial line.
TEST_F(Pty, ThePortIsNeverAStandardDescriptor) {
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int out = report[1];
    if (out <= STDERR_FILENO) out = fcntl(out, F_DUPFD, 10);
    close(STDIN_FILENO);
    close(STDOUT_FILENO);
    close(STDERR_FILENO);
    long port = OWOpen(path_.c_str()) != 0 ? static_cast<long>(OWPort()) : -1;
    (void)!write(out, &port, sizeof port);
    _exit(0);
  }
  close(report[1]);
  long port = -2;
  EXPECT_EQ(read(report[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  close(report[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_GT(port, 2) << "the handle is the descriptor; -1: the open failed";
}

}  // namespace
}  // namespace wirelink
