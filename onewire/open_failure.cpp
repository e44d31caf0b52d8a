#include "open_failure.h"

#include <cerrno>
#include <cstdlib>

namespace onewire {

OpenFailure ClassifyOpenFailure(int systemError) {
  // The driver's own lock on the port taken; the same code as EAGAIN on some systems.
  if (systemError == EWOULDBLOCK) return OpenFailure::Busy;
  switch (systemError) {
    case 0: return OpenFailure::Unknown;
    case ENOENT:
    case ENODEV:
    case ENXIO: return OpenFailure::Missing;
    case EACCES:
    case EPERM: return OpenFailure::Denied;
    case EBUSY:
    case EAGAIN: return OpenFailure::Busy;
    // tcgetattr on something that is no terminal.
    case ENOTTY:
    case EINVAL: return OpenFailure::NotSerial;
    default: return OpenFailure::Other;
  }
}

std::string AdapterSettingAdvice() {
  const char* value = std::getenv("WIRELINK_ADAPTER");
  std::string shown;
  for (const char* c = value != nullptr ? value : ""; *c != '\0'; ++c) {
    shown += (*c >= 0x20 && *c < 0x7F) ? *c : '?';
  }
  return "WIRELINK_ADAPTER=" + shown + ": use auto, passive or ds2480b";
}

}  // namespace onewire
