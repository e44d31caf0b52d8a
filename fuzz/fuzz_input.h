// What every fuzz target shares: the input read front to back (so that seed
// files can be written by hand), and the check that stops a run on a broken
// invariant.
#ifndef WIRELINK_FUZZ_FUZZ_INPUT_H
#define WIRELINK_FUZZ_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace fuzz {

// abort() rather than an exception or a return code: libFuzzer keeps the input
// of any run that dies, and the message says which invariant broke.
#define FUZZ_CHECK(condition, ...)                                           \
  do {                                                                       \
    if (!(condition)) {                                                      \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n  ", __FILE__,      \
                   __LINE__, #condition);                                    \
      std::fprintf(stderr, __VA_ARGS__);                                     \
      std::fprintf(stderr, "\n");                                            \
      std::abort();                                                          \
    }                                                                        \
  } while (0)

// Reads the input from its first byte on. Past the end every read gives
// zeros, so that a short input is still a whole, meaningful case.
class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool Empty() const { return pos_ >= size_; }
  std::size_t Remaining() const { return Empty() ? 0 : size_ - pos_; }

  std::uint8_t Byte() { return Empty() ? 0 : data_[pos_++]; }

  std::uint16_t U16() {
    const std::uint16_t low = Byte();
    return static_cast<std::uint16_t>(low | (Byte() << 8));
  }

  std::uint32_t U32() {
    const std::uint32_t low = U16();
    return low | (std::uint32_t{U16()} << 16);
  }

  void Fill(void* dest, std::size_t count) {
    auto* out = static_cast<std::uint8_t*>(dest);
    for (std::size_t i = 0; i < count; ++i) out[i] = Byte();
  }

  // Eight bytes taken as they lie: every bit pattern, NaNs and infinities included.
  double Double() {
    std::uint8_t bytes[sizeof(double)];
    Fill(bytes, sizeof bytes);
    double value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
  }

  // A length byte, then that many bytes (fewer when the input ends).
  std::string Text() {
    const std::size_t length = Byte();
    std::string text;
    for (std::size_t i = 0; i < length && !Empty(); ++i) text += static_cast<char>(Byte());
    return text;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace fuzz

#endif
