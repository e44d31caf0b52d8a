#include "fake_serial_port.h"

#include <algorithm>
#include <cctype>

namespace wirelink::testing {

std::string CaseName(const std::string& what) {
  std::string name = what;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

std::vector<std::uint8_t> FakeSerialPort::Written() const {
  std::vector<std::uint8_t> bytes;
  for (const auto& e : events) {
    if (e.kind == PortEvent::Write) bytes.push_back(static_cast<std::uint8_t>(e.value));
  }
  return bytes;
}

std::size_t FakeSerialPort::Count(PortEvent::Kind kind) const {
  return static_cast<std::size_t>(
      std::count_if(events.begin(), events.end(), [kind](const PortEvent& e) { return e.kind == kind; }));
}

std::vector<std::uint32_t> FakeSerialPort::Bauds() const {
  std::vector<std::uint32_t> bauds;
  for (const auto& e : events) {
    if (e.kind == PortEvent::Apply) bauds.push_back(e.value);
  }
  return bauds;
}

void FakeSerialPort::Inject(std::uint8_t value, std::uint64_t delayUs) {
  const std::uint64_t at = nowUs + delayUs;
  // Order is kept: a byte never overtakes one sent before it.
  const std::uint64_t after = input_.empty() ? at : std::max(at, input_.back().atUs);
  input_.push_back({after, value});
}

void FakeSerialPort::Stream(std::uint64_t untilUs) {
  if (streamEveryUs == 0) return;
  if (streamNextUs_ < nowUs) streamNextUs_ = nowUs;
  while (streamNextUs_ <= untilUs) {
    // Interleaved by arrival time with whatever else is on its way.
    auto at = std::upper_bound(input_.begin(), input_.end(), streamNextUs_,
                               [](std::uint64_t t, const Arrival& a) { return t < a.atUs; });
    input_.insert(at, Arrival{streamNextUs_, streamByte});
    streamNextUs_ += streamEveryUs;
  }
}

SerialHandle FakeSerialPort::Open(const char* name) {
  Record(PortEvent::Open, 0);
  openedName = name;
  if (openFails || open_) return 0;
  open_ = true;
  restored = false;
  streamNextUs_ = nowUs;
  return kHandle;
}

bool FakeSerialPort::LoadSettings(SerialHandle port) {
  Record(PortEvent::Load, 0);
  return port == kHandle && open_ && !loadFails;
}

bool FakeSerialPort::ApplySettings(SerialHandle port, std::uint32_t newBaud) {
  Record(PortEvent::Apply, newBaud);
  if (port != kHandle || !open_ || !applyOk(newBaud)) return false;
  baud = newBaud;
  return true;
}

bool FakeSerialPort::SetTimeouts(SerialHandle port, std::uint32_t readMs, std::uint32_t writeMs) {
  Record(PortEvent::Timeouts, readMs);
  if (port != kHandle || !open_ || timeoutsFail) return false;
  readTimeoutMs = readMs;
  writeTimeoutMs = writeMs;
  return true;
}

void FakeSerialPort::SetControlLines(SerialHandle) { Record(PortEvent::Lines, 0); }

void FakeSerialPort::PurgeInput(SerialHandle port) {
  Record(PortEvent::Purge, 0);
  if (port != kHandle || !open_) return;
  Stream(nowUs);
  while (!input_.empty() && input_.front().atUs <= nowUs) input_.pop_front();
}

std::uint32_t FakeSerialPort::BytesWaiting(SerialHandle port) {
  if (port != kHandle || !open_) return 0;
  Stream(nowUs);
  return static_cast<std::uint32_t>(std::count_if(input_.begin(), input_.end(),
                                                  [this](const Arrival& a) { return a.atUs <= nowUs; }));
}

SerialRead FakeSerialPort::ReadByte(SerialHandle port, std::uint8_t* value) {
  ++readCalls;
  if (port != kHandle || !open_ || readFails) return SerialRead::Failed;
  const std::uint64_t deadline = nowUs + std::uint64_t{readTimeoutMs} * 1000;
  Stream(deadline);
  if (input_.empty() || input_.front().atUs > nowUs) ++blockingReads;
  if (input_.empty() || input_.front().atUs > deadline) {
    nowUs = deadline;
    return SerialRead::TimedOut;
  }
  nowUs = std::max(nowUs, input_.front().atUs);
  *value = input_.front().value;
  input_.pop_front();
  Record(PortEvent::Read, *value);
  return SerialRead::Byte;
}

std::uint32_t FakeSerialPort::WriteBytes(SerialHandle port, const std::uint8_t* data, std::uint32_t count) {
  ++writeCalls;
  std::uint32_t taken = 0;
  while (taken < count && WriteOne(port, data[taken])) ++taken;
  return taken;
}

bool FakeSerialPort::WriteOne(SerialHandle port, std::uint8_t value) {
  Record(PortEvent::Write, value);
  const std::size_t index = writes_++;
  if (port != kHandle || !open_ || failWrites.count(index) != 0) return false;
  std::uint64_t lateUs = latencyUs;
  for (const Spike& spike : spikes) {
    if (nowUs >= spike.fromUs && nowUs < spike.toUs) lateUs = spike.latencyUs;
  }
  const auto delay = delayEchoes.find(index);
  if (delay != delayEchoes.end()) lateUs += delay->second;
  const bool heard = !silent && dropEchoes.count(index) == 0;
  if (script.empty() && chip) {
    std::vector<Reply> replies;
    chip(value, baud, nowUs, &replies);
    for (const Reply& reply : replies) {
      if (heard) Inject(reply.value, (reply.atUs > nowUs ? reply.atUs - nowUs : 0) + lateUs);
    }
    return true;
  }
  std::optional<std::uint8_t> echo = value;
  if (!script.empty()) {
    echo = script.front();
    script.pop_front();
  } else if (bus != nullptr) {
    echo = bus->Echo(baud, value, nowUs);
  }
  if (echo && heard) Inject(*echo, lateUs);
  return true;
}

void FakeSerialPort::RestoreSettings(SerialHandle port) {
  Record(PortEvent::Restore, 0);
  if (port == kHandle) restored = true;
}

void FakeSerialPort::Close(SerialHandle port) {
  Record(PortEvent::Close, 0);
  if (port == kHandle) {
    open_ = false;
    input_.clear();
  }
}

std::uint32_t FakeSerialPort::TickMs() { return tickBase + static_cast<std::uint32_t>(nowUs / 1000); }

}  // namespace wirelink::testing
