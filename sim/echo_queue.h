// The adapter's way back to the host: the echo of each byte sent waits out
// the adapter's latency before the host can read it, in the order the bytes
// went out; a USB adapter then holds it in its packet buffer. The time is
// passed in, so that tests can run it on a virtual clock.
#ifndef OWSIM_ECHO_QUEUE_H
#define OWSIM_ECHO_QUEUE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace owsim {

// A real adapter's buffers are small; a host that writes without ever reading
// must not make the simulator grow without bound either.
constexpr std::size_t kMaxPendingEchoes = 4096;

// A USB-serial adapter's packet (FTDI and the like): 64 bytes, two of them
// modem status.
constexpr std::size_t kUsbPacketBytes = 62;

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
  // A USB adapter holds the echoes it receives and hands them over in one
  // packet when its latency timer of ms runs out (started by the first echo
  // into the empty buffer) or the packet is full. 0: no packets, each echo
  // goes when due; switching off hands over what is held at once.
  void SetUsbFrameMs(unsigned ms) { usbFrameMs_ = ms; }

  // Queues the echo of a byte the adapter took at nowUs. frameUs > 0 also
  // holds it until its frame has ended, one frame after the previous echo.
  // False when the queue is full: the echo is lost, as in a UART overrun,
  // and counted.
  bool Push(std::uint8_t echo, std::uint64_t nowUs, std::uint64_t frameUs = 0);

  // Appends to `out`, in order, every echo the host has received by nowUs.
  void Take(std::uint64_t nowUs, std::vector<std::uint8_t>* out);

  // When Take next may have an echo to give (or an echo to move into the
  // USB packet); nothing while the queue is empty.
  std::optional<std::uint64_t> NextDueUs() const;

  // Echoes waiting, in the queue or in the USB packet.
  std::size_t Size() const { return count_ + heldCount_; }
  std::uint64_t Overruns() const { return overruns_; }

 private:
  struct Pending {
    std::uint64_t dueUs;
    std::uint8_t value;
  };
  const Pending& Front() const { return ring_[head_]; }
  Pending PopFront();
  std::uint64_t PacketDueUs() const;
  void Hold(std::uint8_t echo, std::vector<std::uint8_t>* out);
  void SendPacket(std::vector<std::uint8_t>* out);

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
  unsigned usbFrameMs_ = 0;
  std::array<std::uint8_t, kUsbPacketBytes> packet_{};
  std::size_t heldCount_ = 0;
  std::uint64_t heldSinceUs_ = 0;  // when the first echo entered the empty packet
  std::uint64_t overruns_ = 0;
};

}  // namespace owsim

#endif
