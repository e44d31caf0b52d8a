#include <algorithm>
#include <cerrno>
#include <vector>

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

Adapter WirelinkBus::AdapterKind() {
  switch (OWAdapter()) {
    case 0: return Adapter::None;
    case 2: return Adapter::Ds2480b;
    default: return Adapter::Passive;
  }
}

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

bool WirelinkBus::Exchange(const std::uint8_t* writes, std::size_t writeCount, std::uint8_t* reads,
                           std::size_t readCount, std::size_t* completed) {
  const std::size_t length = writeCount + readCount;
  if (exchanges_ == Exchanges::Bytes || length > OWBlockMaxLength) {
    return Bus::Exchange(writes, writeCount, reads, readCount, completed);
  }
  // The written bytes' slots, then read slots (0xFF): one write, one round trip.
  std::vector<std::uint8_t> block(writes, writes + writeCount);
  block.resize(length, 0xFF);
  *completed = 0;
  if (OWBlock(block.data(), static_cast<std::uint32_t>(length)) == 0) return false;
  std::copy(block.begin() + static_cast<std::ptrdiff_t>(writeCount), block.end(), reads);
  *completed = length;
  return true;
}

}  // namespace onewire
