#include "open_failure_message.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "wirelink.h"

namespace owtool {
namespace {

TEST(OpenFailure, NamesThePortTheCauseAndTheSystemsText) {
  const struct {
    std::int32_t driverError;
    int systemError;
    const char* cause;
  } cases[] = {
      {ErrPortIo, ENOENT, "the port does not exist"},
      {ErrPortIo, EWOULDBLOCK, "the port is held by another program"},
      {ErrPortIo, EBUSY, "the port is held by another program"},
      {ErrPortIo, EACCES, "no permission to use the port"},
      {ErrPortIo, ENOTTY, "it is no serial port"},
      {ErrPortIo, EIO, "the port does not exist, is held by another program, or is no serial port"},
      {ErrPortIo, 0, "the port does not exist, is held by another program, or is no serial port"},
      {ErrPortState, 0, "the driver refused it"},
  };
  for (const auto& c : cases) {
    const std::string message = OpenFailureMessage("/dev/ttyUSB0", c.driverError, c.systemError);
    EXPECT_EQ(message.rfind(std::string("cannot open /dev/ttyUSB0: ") + c.cause, 0), 0u) << message;
    if (c.systemError != 0) {
      EXPECT_NE(message.find(std::string("(") + std::strerror(c.systemError) + ")"), std::string::npos) << message;
    } else {
      EXPECT_EQ(message.find('('), std::string::npos) << message;
    }
  }
}

}  // namespace
}  // namespace owtool
