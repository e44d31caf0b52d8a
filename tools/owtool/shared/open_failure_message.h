// The sentence for a port that would not open, which read, scan, serve and
// the doctor all say the same way.
#ifndef OWTOOL_OPEN_FAILURE_MESSAGE_H
#define OWTOOL_OPEN_FAILURE_MESSAGE_H

#include <cstdint>
#include <string>

namespace owtool {

// The message for a port that would not open, from the driver's last-error code
// and the system's errno (0 when unknown).
std::string OpenFailureMessage(const std::string& port, std::int32_t driverError, int systemError);

}  // namespace owtool

#endif
