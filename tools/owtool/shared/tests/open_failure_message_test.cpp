#include "open_failure_message.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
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

// The driver refused WIRELINK_ADAPTER's value before it touched the port:
// the variable is named with the values it takes, and nothing of the port.
TEST(OpenFailure, NamesTheAdapterVariableAndTheValuesItTakes) {
  const struct {
    const char* value;
    const char* said;
  } cases[] = {
      {"garbage", "WIRELINK_ADAPTER=garbage: use auto, passive or ds2480b"},
      {"ds9490\x1b[2J", "WIRELINK_ADAPTER=ds9490?[2J: use auto, passive or ds2480b"},
  };
  for (const auto& c : cases) {
    setenv("WIRELINK_ADAPTER", c.value, 1);
    EXPECT_EQ(OpenFailureMessage("/dev/ttyUSB0", ErrAdapterSetting, 0), c.said);
  }
  unsetenv("WIRELINK_ADAPTER");
}

}  // namespace
}  // namespace owtool
