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
  if (Size() >= ring_.size()) {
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

std::uint64_t EchoQueue::PacketDueUs() const {
  return usbFrameMs_ == 0 ? 0 : heldSinceUs_ + std::uint64_t{usbFrameMs_} * 1000;
}

void EchoQueue::Hold(std::uint8_t echo, std::vector<std::uint8_t>* out) {
  packet_[heldCount_++] = echo;
  if (heldCount_ == packet_.size()) SendPacket(out);  // a full packet goes at once
}

void EchoQueue::SendPacket(std::vector<std::uint8_t>* out) {
  out->insert(out->end(), packet_.begin(), packet_.begin() + static_cast<std::ptrdiff_t>(heldCount_));
  heldCount_ = 0;
}

void EchoQueue::Take(std::uint64_t nowUs, std::vector<std::uint8_t>* out) {
  // Each turn moves one echo or sends one packet, in the order they happen.
  for (;;) {
    const bool arrived = count_ > 0 && Front().dueUs <= nowUs;
    if (heldCount_ > 0) {
      // An echo that reaches the adapter before the timer runs out joins the packet.
      if (arrived && usbFrameMs_ > 0 && Front().dueUs <= PacketDueUs()) {
        Hold(PopFront().value, out);
      } else if (PacketDueUs() <= nowUs) {
        SendPacket(out);
      } else {
        return;
      }
    } else if (!arrived) {
      return;
    } else if (usbFrameMs_ == 0) {
      out->push_back(PopFront().value);
    } else {
      heldSinceUs_ = Front().dueUs;
      Hold(PopFront().value, out);
    }
  }
}

std::optional<std::uint64_t> EchoQueue::NextDueUs() const {
  std::optional<std::uint64_t> next;
  if (heldCount_ > 0) next = PacketDueUs();
  if (count_ > 0) next = next ? std::min(*next, Front().dueUs) : Front().dueUs;
  return next;
}

}  // namespace owsim
