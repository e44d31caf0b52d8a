// The passive UART master: reset and presence, time slots, blocks and search
// triplets, each signal one byte on the serial link judged by its echo.
#include "passive_master.h"

#include "wirelink.h"

namespace wirelink {
namespace {

// The most slot bytes one block puts on the line: eight per byte.
constexpr std::uint32_t kMaxBlockSlots = 8u * OWBlockMaxLength;
// The block's slots and the echoes owed before them fit the input queue;
// BusSlots takes older echoes first when they would not.
static_assert(kMaxBlockSlots + 8 <= kEchoRoom, "a block beside one byte's write slots fits the input queue");

// True when the loop-back byte came back unchanged, behind any older echoes
// still on their way. Leaves LastError and speed alone.
bool PortEchoTest() {
  PortPurge();
  if (!PortWriteByte(kEchoTestByte)) return false;
  // The reset's echo may yet come ahead of the test byte's; no reset echo
  // can read as the test byte, so the first that does is the test's own.
  bool passed = false;
  for (std::uint32_t owed = Driver().PortEchoesOwed; owed != 0 && !passed; --owed) {
    std::uint8_t echo = 0;
    if (!PortNextEcho(&echo)) break;
    passed = echo == kEchoTestByte;
  }
  PortPurge();
  return passed;
}

std::uint8_t SlotByte(std::uint8_t bit) { return bit != 0 ? kWriteOneByte : kWriteZeroByte; }

// One write slot, its echo not waited for. False when the slot byte could
// not be written (ErrNone).
bool BusWriteBit(std::uint8_t bit) {
  Driver().LastError = ErrNone;
  PortPurge();
  return PortWriteByte(SlotByte(bit));
}

// Sends the slot bytes after a purge in one write, without waiting between
// them, then takes their echoes in order; a link out of step is brought back
// in step first. Returns how many slots completed: written, with their echo
// taken; a slot not written or without echo ends the count. Leaves LastError alone.
std::uint32_t BusSlots(const std::uint8_t* slots, std::uint32_t count, std::uint8_t* echoes) {
  PortPurge();
  // A read slot never takes an echo that belongs to an earlier exchange.
  if (Driver().PortOutOfStep && !PortResync()) return 0;
  // Echoes that would not fit beside these slots' own are taken in first.
  while (Driver().PortEchoesOwed != 0 && Driver().PortEchoesOwed + count > kEchoRoom) {
    std::uint8_t older = 0;
    if (!PortNextEcho(&older)) return 0;
  }
  const std::uint32_t written = PortWriteBytes(slots, count);
  // Echoes still owed for earlier bytes arrive first.
  while (Driver().PortEchoesOwed > written) {
    std::uint8_t older = 0;
    if (!PortNextEcho(&older)) return 0;
  }
  for (std::uint32_t i = 0; i < written; ++i) {
    if (!PortNextEcho(&echoes[i])) return i;
  }
  return written;
}

class PassiveUartMaster final : public BusMaster {
 public:
  bool Start() override {
    DriverState& d = Driver();
    d.PortEchoesOwed = 0;
    d.PortOutOfStep = false;
    d.PortFast = true;  // so that the switch to 9600 baud applies the whole record
    if (!Serial().SetTimeouts(d.PortHandle, kEchoDeadlineMs, kWriteDeadlineMs) || !PortApplySpeed(false)) {
      d.LastError = ErrPortIo;
      return false;
    }
    // A predecessor killed in mid-exchange may have left echoes on their way:
    // the first exchange waits for a quiet line before it trusts an echo.
    d.PortOutOfStep = true;
    return true;
  }

  // Echoes still on their way from a late adapter would otherwise greet the
  // next opener of the port, perhaps not one of ours, as the echo of its
  // first byte. A line already out of step is not waited for.
  void Finish() override { PortTakeOwedEchoes(); }

  bool TouchReset() override {
    if (!PortSetSpeed(false)) return false;
    Driver().LastError = ErrPortIo;
    // A line that never goes quiet cannot carry a reset whose echo means anything.
    if (!PortDrain()) return false;
    if (!PortWriteByte(kResetByte)) return false;
    std::uint8_t echo = 0;
    if (!PortReadByte(&echo)) {
      // No echo: a silent adapter fails the loop-back test too, while a port
      // that merely lost the reset's echo passes it.
      if (!PortEchoTest()) Driver().LastError = ErrNoEcho;
      return false;
    }
    Driver().LastError = ErrNone;
    return echo >= kPresenceLow && echo <= kPresenceHigh;
  }

  // Each slot is written on its own after a look at the input, so that the
  // echoes of earlier slots are counted off as they come; none is waited for.
  bool WriteBits(const std::uint8_t* bits, int count) override {
    if (!PortSetSpeed(true)) return false;
    for (int i = 0; i < count; ++i) {
      if (!BusWriteBit(bits[i])) return false;
    }
    Driver().LastError = ErrNone;
    return true;
  }

  // The slots go out together; their echoes come back in order.
  int TouchBits(const std::uint8_t* bits, int count, std::uint8_t* read) override {
    if (count < 1 || count > kMaxTouchBits) {
      Driver().LastError = ErrPortState;
      return -1;
    }
    if (!PortSetSpeed(true)) return -1;
    std::uint8_t slots[kMaxTouchBits];
    std::uint8_t echoes[kMaxTouchBits];
    for (int i = 0; i < count; ++i) slots[i] = SlotByte(bits[i]);
    const auto done = static_cast<int>(BusSlots(slots, static_cast<std::uint32_t>(count), echoes));
    for (int i = 0; i < done; ++i) read[i] = echoes[i] & 1;
    return done;
  }

  // All eight slots of every byte go out in one write and their echoes come
  // back in one round trip. Each echo must be one its slot could have given:
  // anything else means the echoes no longer match their bytes.
  bool TouchBlock(std::uint8_t* data, std::uint32_t length) override {
    if (!PortSetSpeed(true)) return false;
    const std::uint32_t count = 8 * length;
    std::uint8_t slots[kMaxBlockSlots];
    std::uint8_t echoes[kMaxBlockSlots];
    std::uint8_t bits[8];
    for (std::uint32_t byte = 0; byte < length; ++byte) {
      ByteToSlotBits(data[byte], bits);
      for (int i = 0; i < 8; ++i) slots[8 * byte + i] = SlotByte(bits[i]);
    }
    if (BusSlots(slots, count, echoes) != count) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (!SlotEchoPossible(slots[i], echoes[i])) {
        Driver().PortOutOfStep = true;
        return false;
      }
    }
    for (std::uint32_t byte = 0; byte < length; ++byte) {
      for (int i = 0; i < 8; ++i) bits[i] = echoes[8 * byte + i] & 1;
      data[byte] = SlotBitsToByte(bits, 8);
    }
    Driver().LastError = ErrNone;
    return true;
  }

  // The two read slots wait for their echoes; the branch's write slot does
  // not, and its echo comes in ahead of the next position's, in the same
  // round trip.
  bool SearchTriplet(std::uint8_t branch, SearchBits* read) override {
    static const std::uint8_t kReadPair[2] = {kWriteOneByte, kWriteOneByte};
    std::uint8_t echoes[2] = {};
    if (BusSlots(kReadPair, 2, echoes) != 2) return false;
    read->id = echoes[0] & 1;
    read->cmp = echoes[1] & 1;
    if (SearchNobodyLeft(*read)) return true;
    return BusWriteBit(SearchBranchTaken(*read, branch));
  }
};

PassiveUartMaster g_master;

}  // namespace

BusMaster& PassiveMaster() { return g_master; }

bool SlotEchoPossible(std::uint8_t slot, std::uint8_t echo) {
  if (slot == kWriteZeroByte) return echo == 0x00;
  // The low bits run from bit 0 up: their complement is a run of ones from bit 0.
  const unsigned low = static_cast<std::uint8_t>(~echo);
  return (low & (low + 1)) == 0;
}

}  // namespace wirelink
