// What a UART makes of a byte sent at another rate. A byte framed 8N1 is a
// waveform: the start bit low, the data bits least significant first, the
// stop bit high, the line idle high before and after. A receiver at its own
// rate starts a frame at each falling edge and samples the middle of each of
// its ten bit times; a stop bit that finds the line low is start polarity in
// place of the stop bit, which is how a DS2480B knows a break.
#ifndef OWSIM_UART_FRAMES_H
#define OWSIM_UART_FRAMES_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace owsim {

struct UartFrame {
  std::uint8_t value = 0;
  bool stopLow = false;  // start polarity where the stop bit belongs
};

// The frames a receiver makes of one byte. A frame starts only at a falling
// edge, and one byte's waveform has at most five (the start bit and four
// runs of zeros), so a fixed array does.
struct UartFrames {
  static constexpr std::size_t kMax = 5;
  std::array<UartFrame, kMax> frames{};
  std::size_t count = 0;
};

// The frames a receiver at rxBaud makes of `sent` framed at txBaud: at the
// same rate the byte itself, else whatever its sampling finds. No frames
// when either rate is 0 (no rate the line can carry).
UartFrames ReceiveAt(std::uint8_t sent, std::uint32_t txBaud, std::uint32_t rxBaud);

}  // namespace owsim

#endif
