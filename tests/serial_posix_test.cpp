// The POSIX backend on real pseudo-terminals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ow_interface.h"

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

}  // namespace
}  // namespace wirelink
