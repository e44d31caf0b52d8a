#include <algorithm>
#include <vector>

#include "bus.h"

namespace onewire {

Adapter WirelinkBlockBus::AdapterKind() {
  switch (OWAdapter()) {
    case 0: return Adapter::None;
    case 2: return Adapter::Ds2480b;
    default: return Adapter::Passive;
  }
}

int WirelinkBlockBus::AdapterRevision() { return static_cast<int>(OWAdapterRevision()); }

bool WirelinkBlockBus::Exchange(const std::uint8_t* writes, std::size_t writeCount, std::uint8_t* reads,
                                std::size_t readCount, std::size_t* completed) {
  const std::size_t length = writeCount + readCount;
  if (length > OWBlockMaxLength) {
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
