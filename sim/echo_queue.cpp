#include "echo_queue.h"

#include <algorithm>

namespace owsim {

EchoQueue::EchoQueue(std::size_t capacity) : ring_(std::max<std::size_t>(capacity, 1)) {}

void EchoQueue::Stall(unsigned ms, unsigned durationMs, std::uint64_t nowUs) {
  stallMs_ = ms;
  stallEndUs_ = nowUs + std::uint64_t{durationMs} * 1000;
}

void EchoQueue::SetSpikes(const SpikeSchedule& spikes, std::uint64_t startUs) {
  spikes_ = spikes;
  spikesStartUs_ = startUs;
}

unsigned EchoQueue::LatencyMsAt(std::uint64_t nowUs) const {
  if (nowUs < stallEndUs_) return stallMs_;  // set by hand: it wins over the schedule
  if (spikes_.periodMs > 0 && nowUs >= spikesStartUs_) {
    const std::uint64_t intoPeriodUs = (nowUs - spikesStartUs_) % (std::uint64_t{spikes_.periodMs} * 1000);
    if (intoPeriodUs < std::uint64_t{spikes_.durationMs} * 1000) return spikes_.latencyMs;
  }
  return latencyMs_;
}

bool EchoQueue::Push(std::uint8_t echo, std::uint64_t nowUs, std::uint64_t frameUs) {
  if (count_ == ring_.size()) {
    ++overruns_;
    return false;
  }
  std::uint64_t due = nowUs + std::uint64_t{LatencyMsAt(nowUs)} * 1000;
  // A frame ends one frame time after the previous one ended, at the earliest.
  if (frameUs > 0) due = std::max(due, std::max(nowUs, lastDueUs_) + frameUs);
  due = std::max(due, lastDueUs_);  // order is kept
  lastDueUs_ = due;
  ring_[(head_ + count_) % ring_.size()] = {due, echo};
  ++count_;
  return true;
}

EchoQueue::Pending EchoQueue::PopFront() {
  const Pending p = ring_[head_];
  head_ = (head_ + 1) % ring_.size();
  --count_;
  return p;
}

void EchoQueue::Take(std::uint64_t nowUs, std::vector<std::uint8_t>* out) {
  while (count_ > 0 && Front().dueUs <= nowUs) out->push_back(PopFront().value);
}

std::optional<std::uint64_t> EchoQueue::NextDueUs() const {
  if (count_ == 0) return std::nullopt;
  return Front().dueUs;
}

}  // namespace owsim
