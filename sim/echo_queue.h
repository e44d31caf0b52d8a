// The adapter's way back to the host: the echo of each byte sent waits out
// the adapter's latency before the host can read it, in the order the bytes
// went out. The time is passed in, so that tests can run it on a virtual clock.
#ifndef OWSIM_ECHO_QUEUE_H
#define OWSIM_ECHO_QUEUE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace owsim {

// A real adapter's buffers are small; a host that writes without ever reading
// must not make the simulator grow without bound either.
constexpr std::size_t kMaxPendingEchoes = 4096;

// Latency spikes at regular times, so that a long run meets them without a
// controller: for durationMs of every periodMs, the first at the start,
// echoes are latencyMs late instead of the normal latency. periodMs 0: none.
struct SpikeSchedule {
  unsigned latencyMs = 0;
  unsigned durationMs = 0;
  unsigned periodMs = 0;
};

class EchoQueue {
 public:
  explicit EchoQueue(std::size_t capacity = kMaxPendingEchoes);

  void SetLatencyMs(unsigned ms) { latencyMs_ = ms; }
  // For durationMs from nowUs, the bytes taken have their echoes ms late
  // instead of the normal latency (or a spike's); 0 ms long ends a stall.
  void Stall(unsigned ms, unsigned durationMs, std::uint64_t nowUs);
  void SetSpikes(const SpikeSchedule& spikes, std::uint64_t startUs);
  // How late the echo of a byte taken at nowUs is due.
  unsigned LatencyMsAt(std::uint64_t nowUs) const;

  // Queues the echo of a byte the adapter took at nowUs. frameUs > 0 also
  // holds it until its frame has ended, one frame after the previous echo.
  // False when the queue is full: the echo is lost, as in a UART overrun,
  // and counted.
  bool Push(std::uint8_t echo, std::uint64_t nowUs, std::uint64_t frameUs = 0);

  // Appends to `out`, in order, every echo the host has received by nowUs.
  void Take(std::uint64_t nowUs, std::vector<std::uint8_t>* out);

  // When Take next has an echo to give; nothing while the queue is empty.
  std::optional<std::uint64_t> NextDueUs() const;

  std::size_t Size() const { return count_; }
  std::uint64_t Overruns() const { return overruns_; }

 private:
  struct Pending {
    std::uint64_t dueUs;
    std::uint8_t value;
  };
  const Pending& Front() const { return ring_[head_]; }
  Pending PopFront();

  // A ring of fixed size: a flood of bytes allocates nothing.
  std::vector<Pending> ring_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::uint64_t lastDueUs_ = 0;  // an echo is never due before the one ahead of it
  unsigned latencyMs_ = 0;
  unsigned stallMs_ = 0;
  std::uint64_t stallEndUs_ = 0;
  SpikeSchedule spikes_;
  std::uint64_t spikesStartUs_ = 0;
  std::uint64_t overruns_ = 0;
};

}  // namespace owsim

#endif
