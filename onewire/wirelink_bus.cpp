#include <cerrno>

#include "bus.h"

namespace onewire {

bool WirelinkBus::Open(const char* port, int* systemError) {
  // The driver reports only ErrPortIo; the errno of the call that failed inside
  // it says whether the port is missing, busy or no serial port at all.
  errno = 0;
  const bool opened = OWOpen(port) != 0;
  *systemError = opened ? 0 : errno;
  return opened;
}

void WirelinkBus::Close() { (void)OWClose(); }
bool WirelinkBus::Reset() { return OWReset() != 0; }
bool WirelinkBus::Send(std::uint8_t value) { return OWSend(value) != 0; }
bool WirelinkBus::Receive(std::uint8_t* value) { return OWResive(value) != 0; }
bool WirelinkBus::FindFirst(SearchState* state) { return OWFindFirst(state) != 0; }
bool WirelinkBus::FindNext(SearchState* state) { return OWFindNext(state) != 0; }
std::int32_t WirelinkBus::TakeLastError() { return OWGetLastError(); }

bool Bus::Exchange(const std::uint8_t* writes, std::size_t writeCount, std::uint8_t* reads, std::size_t readCount,
                   std::size_t* completed) {
  *completed = 0;
  for (std::size_t i = 0; i < writeCount; ++i, ++*completed) {
    if (!Send(writes[i])) return false;
  }
  for (std::size_t i = 0; i < readCount; ++i, ++*completed) {
    if (!Receive(&reads[i])) return false;
  }
  return true;
}

}  // namespace onewire
