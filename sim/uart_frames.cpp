#include "uart_frames.h"

namespace owsim {
namespace {

// The sender's waveform, bit by bit: the start bit, eight data bits, the stop
// bit, then the idle line for good.
class Waveform {
 public:
  Waveform(std::uint8_t sent, std::uint32_t baud) : sent_(sent), bitUs_(1e6 / baud) {}

  bool LowAt(double us) const {
    if (us < 0) return false;
    const auto bit = static_cast<int>(us / bitUs_);
    if (bit == 0) return true;
    if (bit >= 1 && bit <= 8) return ((sent_ >> (bit - 1)) & 1) == 0;
    return false;
  }

  // The first falling edge at or after fromUs, or a negative time for none.
  // Edges fall only at bit boundaries, where a low bit follows a high one.
  double NextFall(double fromUs) const {
    for (int bit = 0; bit <= 8; ++bit) {
      const double at = bit * bitUs_;
      if (at >= fromUs && LowAt(at) && !LowAt(at - bitUs_ / 2)) return at;
    }
    return -1;
  }

  // The first time at or after fromUs when the line is high.
  double NextHigh(double fromUs) const {
    for (int bit = static_cast<int>(fromUs / bitUs_); bit <= 9; ++bit) {
      const double at = bit * bitUs_ > fromUs ? bit * bitUs_ : fromUs;
      if (!LowAt(at)) return at;
    }
    return 10 * bitUs_;
  }

 private:
  std::uint8_t sent_;
  double bitUs_;
};

}  // namespace

UartFrames ReceiveAt(std::uint8_t sent, std::uint32_t txBaud, std::uint32_t rxBaud) {
  UartFrames out;
  if (txBaud == 0 || rxBaud == 0) return out;
  if (txBaud == rxBaud) {
    out.frames[out.count++] = {sent, false};
    return out;
  }
  const Waveform line(sent, txBaud);
  const double rxBitUs = 1e6 / rxBaud;
  double from = 0;
  while (out.count < UartFrames::kMax) {
    const double start = line.NextFall(from);
    if (start < 0) break;
    // A start bit that is high again at its middle was a glitch, not a frame.
    if (!line.LowAt(start + rxBitUs / 2)) {
      from = start + rxBitUs / 2;
      continue;
    }
    UartFrame frame;
    for (int i = 0; i < 8; ++i) {
      if (!line.LowAt(start + (i + 1.5) * rxBitUs)) frame.value = static_cast<std::uint8_t>(frame.value | (1u << i));
    }
    const double stopAt = start + 9.5 * rxBitUs;
    frame.stopLow = line.LowAt(stopAt);
    out.frames[out.count++] = frame;
    // After a frame the receiver waits for the line to be high before it
    // looks for the next start bit.
    from = line.NextHigh(stopAt);
  }
  return out;
}

}  // namespace owsim
