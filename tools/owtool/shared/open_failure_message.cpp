#include "open_failure_message.h"

#include <cstring>

#include "open_failure.h"
#include "wirelink.h"

namespace owtool {

std::string OpenFailureMessage(const std::string& port, std::int32_t driverError, int systemError) {
  // The port was never touched: the setting is what to mend.
  if (driverError == ErrAdapterSetting) return onewire::AdapterSettingAdvice();
  std::string cause;
  if (driverError == ErrPortIo) {
    // The driver folds every reason into one code; errno, when the system left
    // one, tells which it was.
    switch (onewire::ClassifyOpenFailure(systemError)) {
      case onewire::OpenFailure::Missing: cause = "the port does not exist"; break;
      case onewire::OpenFailure::Busy: cause = "the port is held by another program"; break;
      case onewire::OpenFailure::Denied:
        cause = "no permission to use the port (is the user in its group, often dialout?)";
        break;
      case onewire::OpenFailure::NotSerial: cause = "it is no serial port"; break;
      case onewire::OpenFailure::Unknown:
      case onewire::OpenFailure::Other:
        cause = "the port does not exist, is held by another program, or is no serial port";
        break;
    }
  } else if (driverError == ErrPortState) {
    cause = "the driver refused it: a port is already open, or the name is empty";
  } else {
    cause = "driver error " + std::to_string(driverError);
  }
  std::string message = "cannot open " + port + ": " + cause;
  if (systemError != 0) message += std::string(" (") + std::strerror(systemError) + ")";
  return message;
}

}  // namespace owtool
