#include "fuzz_line.h"

#include <memory>
#include <set>

namespace fuzz {

namespace {

// Enough to reach every write of a few full search passes, and no more, so
// that an index picked at random still lands on a write that happens.
constexpr std::uint16_t kWriteIndexSpan = 2048;
// Speed changes are few: the open, then one per reset and one per command.
constexpr std::uint16_t kApplyIndexSpan = 32;
constexpr std::uint64_t kLatencyStepUs = 500;
constexpr std::uint64_t kSpikeStepUs = 10'000;  // up to 320 ms

}  // namespace

bool ConfigureLine(FuzzInput& in, wirelink::testing::FakeSerialPort& port) {
  const std::uint8_t flags = in.Byte();
  bool plain = true;

  if ((flags & 0x01) != 0) {
    auto refusedApplies = std::make_shared<std::set<unsigned>>();
    const int count = (in.Byte() & 3) + 1;
    for (int i = 0; i < count; ++i) {
      const std::uint8_t kind = static_cast<std::uint8_t>(in.Byte() % 4);
      const std::uint16_t index = in.U16();
      if (kind == 0) port.failWrites.insert(index % kWriteIndexSpan);
      if (kind == 1) port.dropEchoes.insert(index % kWriteIndexSpan);
      if (kind == 2) refusedApplies->insert(index % kApplyIndexSpan);
      // A latency spike: this echo, and those queued behind it, come late.
      if (kind == 3) port.delayEchoes[index % kWriteIndexSpan] = (index / kWriteIndexSpan + 1) * kSpikeStepUs;
    }
    if (!refusedApplies->empty()) {
      auto calls = std::make_shared<unsigned>(0);
      port.applyOk = [refusedApplies, calls](std::uint32_t) { return refusedApplies->count((*calls)++) == 0; };
    }
    plain = false;
  }
  if ((flags & 0x08) != 0) {
    port.latencyUs = in.Byte() * kLatencyStepUs;
    plain = false;
  }
  if ((flags & 0x04) != 0) {
    // The counter wraps within the run: deadlines must be counted across it.
    port.tickBase = 0xFFFFFFFFu - in.Byte();
  }
  if ((flags & 0x10) != 0) {
    port.silent = true;
    plain = false;
  }

  const std::size_t length = in.Byte();
  if (length != 0) plain = false;
  if ((flags & 0x02) == 0) {
    for (std::size_t i = 0; i < length; ++i) port.script.push_back(in.Byte());
  } else if (length != 0) {
    port.script.push_back(in.Byte());
    for (std::size_t i = 1; i < length; ++i) {
      const std::uint8_t bits = in.Byte();
      for (int bit = 0; bit < 8; ++bit) {
        port.script.push_back(static_cast<std::uint8_t>(((bits >> bit) & 1) != 0 ? 0xFF : 0x00));
      }
    }
  }
  return !plain;
}

}  // namespace fuzz
