/*
 * Plays the serial port from memory on a virtual microsecond clock. WriteByte chooses an echo and
 * Inject queues it with an arrival time; the reading calls see it once nowUs gets there. Of the
 * port calls only WaitForInput and SleepMs advance nowUs, so a loop that merely polls BytesWaiting
 * never sees a pending byte arrive.
 */
#include "fake_serial_port.h"

#include <algorithm>
#include <cctype>

namespace wirelink::testing {

std::string CaseName(const std::string& what) {
  std::string name = what;
  for (char& ch : name) {
    // The cast matters: isalnum is undefined for a negative char.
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
  // A byte due at 3000 behind one due at 5000 gets 5000 too. input_ thus stays sorted by time, so
  // the other methods need test only its front.
  input_.push_back({after, value});
}

SerialHandle FakeSerialPort::Open(const char* name) {
  Record(PortEvent::Open, 0);
  openedName = name;
  if (openFails || open_) return 0;
  open_ = true;
  return kHandle;
}

bool FakeSerialPort::LoadSettings(SerialHandle port) {
  Record(PortEvent::Load, 0);
  return port == kHandle && open_ && !loadFails;
}

bool FakeSerialPort::ApplySettings(SerialHandle port, std::uint32_t newBaud) {
  Record(PortEvent::Apply, newBaud);
  // A refused rate is still listed by Bauds(), while baud keeps the last accepted one.
  if (port != kHandle || !open_ || !applyOk(newBaud)) return false;
  baud = newBaud;
  return true;
}

void FakeSerialPort::SetControlLines(SerialHandle) { Record(PortEvent::Lines, 0); }

void FakeSerialPort::PurgeInput(SerialHandle port) {
  Record(PortEvent::Purge, 0);
  // Bytes still on their way survive the purge and arrive later.
  if (port != kHandle || !open_) return;
  while (!input_.empty() && input_.front().atUs <= nowUs) input_.pop_front();
}

std::uint32_t FakeSerialPort::BytesWaiting(SerialHandle port) {
  if (port != kHandle || !open_) return 0;
  return static_cast<std::uint32_t>(std::count_if(input_.begin(), input_.end(),
                                                  [this](const Arrival& a) { return a.atUs <= nowUs; }));
}

bool FakeSerialPort::WaitForInput(SerialHandle port, std::uint32_t timeoutMs) {
  // Widened before multiplying, since 32 bits would overflow above 4,294,967 ms.
  const std::uint64_t deadline = nowUs + std::uint64_t{timeoutMs} * 1000;
  if (port != kHandle || !open_) {
    nowUs = deadline;
    return false;
  }
  if (!input_.empty() && input_.front().atUs <= deadline) {
    // With nowUs at 5000 and a byte from 3000, max keeps the clock from running backwards.
    nowUs = std::max(nowUs, input_.front().atUs);
    return true;
  }
  nowUs = deadline;
  return false;
}

bool FakeSerialPort::ReadByte(SerialHandle port, std::uint8_t* value) {
  if (port != kHandle || !open_ || input_.empty() || input_.front().atUs > nowUs) return false;
  *value = input_.front().value;
  input_.pop_front();
  Record(PortEvent::Read, *value);
  return true;
}

bool FakeSerialPort::WriteByte(SerialHandle port, std::uint8_t value) {
  Record(PortEvent::Write, value);
  // Failed writes use up an index too, so failWrites and dropEchoes share one numbering, which
  // neither Close nor Clear restarts.
  const std::size_t index = writes_++;
  if (port != kHandle || !open_ || failWrites.count(index) != 0) return false;
  std::optional<std::uint8_t> echo = value;
  // A scripted entry is used up even if silent or dropEchoes then discards it, and the bus model
  // doesn't see that byte.
  if (!script.empty()) {
    echo = script.front();
    script.pop_front();
  } else if (bus != nullptr) {
    echo = bus->Echo(baud, value, nowUs);
  }
  if (echo && !silent && dropEchoes.count(index) == 0) Inject(*echo, latencyUs);
  return true;
}

void FakeSerialPort::Close(SerialHandle port) {
  Record(PortEvent::Close, 0);
  if (port == kHandle) {
    open_ = false;
    // Bytes injected after this, while closed, are kept for the next Open.
    input_.clear();
  }
}

// Wraps at 32 bits: a tickBase of 0xFFFFFFFF reads 0 after 1 ms.
std::uint32_t FakeSerialPort::TickMs() { return tickBase + static_cast<std::uint32_t>(nowUs / 1000); }

void FakeSerialPort::SleepMs(std::uint32_t ms) {
  Record(PortEvent::Sleep, ms);
  nowUs += std::uint64_t{ms} * 1000;
}

}  // namespace wirelink::testing
