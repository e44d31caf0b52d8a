// The master's side of the simulated line for the model's tests: bytes as
// the passive adapter sends them, each on a virtual clock 100 us after the last.
#ifndef OWSIM_TESTS_LINE_MASTER_H
#define OWSIM_TESTS_LINE_MASTER_H

#include <array>
#include <cstdint>
#include <initializer_list>

#include "bus_model.h"

namespace owsim {

inline constexpr std::uint32_t kSlow = 9600;
inline constexpr std::uint32_t kFast = 115200;

// The master's side of the line, byte by byte: a bus and a clock of its own.
struct Master {
  std::uint8_t Reset() { return bus.Echo(kSlow, 0xF0, Tick()); }
  void Write(std::uint8_t value, std::uint32_t baud = kFast) {
    for (int i = 0; i < 8; ++i) bus.Echo(baud, ((value >> i) & 1) ? 0xFF : 0x00, Tick());
  }
  std::uint8_t Read() {
    std::uint8_t value = 0;
    for (int i = 0; i < 8; ++i) {
      if (bus.Echo(kFast, 0xFF, Tick()) & 1) value = static_cast<std::uint8_t>(value | (1 << i));
    }
    return value;
  }
  bool ReadSlot() { return (bus.Echo(kFast, 0xFF, Tick()) & 1) != 0; }
  std::uint64_t Tick() { return nowUs += 100; }

  // Reset, Skip ROM, then these bytes.
  void Command(std::initializer_list<std::uint8_t> bytes) {
    Reset();
    Write(0xCC);
    for (std::uint8_t b : bytes) Write(b);
  }

  // Skip ROM, Convert T; with a conversion scale of 0 it has ended on return.
  void Convert() {
    Reset();
    Write(0xCC);
    Write(0x44);
  }
  std::array<std::uint8_t, 9> ReadScratchpad() {
    Reset();
    Write(0xCC);
    Write(0xBE);
    std::array<std::uint8_t, 9> pad{};
    for (auto& x : pad) x = Read();
    return pad;
  }

  BusModel bus;
  std::uint64_t nowUs = 0;
};

}  // namespace owsim

#endif
