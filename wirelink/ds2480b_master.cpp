// The DS2480B master: the chip's restart (break, calibration, configuration),
// command and data modes, and the exchanges of response bytes on the serial
// link, each judged by what the chip could have answered.
#include "ds2480b_master.h"

#include <algorithm>

#include "serial_link.h"
#include "wirelink.h"

namespace wirelink {
namespace {

// The longest write: a block whose every byte is 0xE3, doubled, behind a
// switch to data mode. At 9600 baud it takes 1.07 s on the line, and a port
// that hands bytes over only as they go out needs that long to take them.
// With the strong pull-up, its last byte goes as eight single bits, and the
// termination of a pull-up still held leads the write.
constexpr std::uint32_t kMaxChipBytes = 2 * OWBlockMaxLength + 1 + 1 + 8;
constexpr std::uint32_t kChipWriteDeadlineMs = 2000;
static_assert(kMaxChipBytes * 10 * 1000 / kSlowBaud < kChipWriteDeadlineMs, "a longest block is taken in time");

// The most bytes that carry kMaxTouchBits slots: one command a slot behind a
// switch to command mode (whole bytes, even doubled, take fewer).
constexpr std::uint32_t kMaxSlotBytes = kMaxTouchBits + 2;
static_assert(2 * kMaxTouchBits / 8 + 1 <= kMaxSlotBytes, "data bytes take no more room than single bits");

// A search pass through the accelerator: four positions a byte, the host's
// branch in the odd bits; the chip answers the branch taken in the odd bits
// and a discrepancy (or nobody answering) in the even bits.
constexpr int kSearchPacketBytes = kRomBits / 4;
// The pass's bytes beside its mode switches: off data mode, on with the
// accelerator, into data mode, out of it, and the accelerator off.
constexpr std::uint32_t kMaxSearchBytes = 2 * kSearchPacketBytes + 6;  // and a termination

// What became of a restart of the chip.
enum class Restart {
  Ready,       // calibrated, configured and in command mode
  Silent,      // nothing answered the configuration
  Damaged,     // something answered, but not as the chip does, or never went quiet
  PortFailed,  // the port refused a setting or a write
};

// A chip that did not answer its restart, or not as a chip does, is a failed
// exchange on a port that works (as a silent passive adapter's is): only a
// port that refused a setting or a write is a port failure.
std::int32_t RestartError(Restart result) { return result == Restart::PortFailed ? ErrPortIo : ErrNoEcho; }

// A single-bit command's response repeats the command's bits 7-2 and shows
// the bit read twice in bits 1-0.
bool BitResponseValid(std::uint8_t command, std::uint8_t response) {
  const unsigned read = response & 3u;
  return (response & 0xFCu) == (command & 0xFCu) && (read == 0 || read == 3);
}

// A data byte reads back as the bus showed it: a write-0 slot always reads
// 0, so a 1 where a 0 was written is no answer to this byte.
bool DataResponseValid(std::uint8_t sent, std::uint8_t response) {
  return (response & static_cast<std::uint8_t>(~sent)) == 0;
}

// Watches the bytes written since the last reset for the function command
// that a parasite-powered part carries out on the line's power: Convert T or
// Copy Scratchpad right behind Skip ROM, or behind Match ROM or Read ROM and
// the code's eight bytes.
class PowerWatch {
 public:
  void Reset() { state_ = kAfterReset; }
  void Forget() { state_ = kIdle; }
  // Takes the next byte written; true when it is such a function command.
  bool Take(std::uint8_t byte) {
    if (state_ == kAfterReset) {
      state_ = byte == kSkipRom ? kFunctionNext : byte == kMatchRom || byte == kReadRom ? kCodeBytes : kIdle;
      return false;
    }
    if (state_ > kFunctionNext) {
      --state_;
      return false;
    }
    const bool powered = state_ == kFunctionNext && (byte == kConvertTCommand || byte == kCopyScratchpadCommand);
    state_ = kIdle;
    return powered;
  }

 private:
  static constexpr std::uint8_t kSkipRom = 0xCC;
  static constexpr std::uint8_t kMatchRom = 0x55;
  static constexpr std::uint8_t kReadRom = 0x33;
  static constexpr int kCodeBytes = 8;  // Match ROM's code; counted down to kFunctionNext
  static constexpr int kFunctionNext = 0;
  static constexpr int kAfterReset = -1;
  static constexpr int kIdle = -2;
  int state_ = kIdle;
};

class ChipMaster final : public BusMaster {
 public:
  bool Start() override { return StartWith(false); }

  // Start after a probe that nothing answered: the calibration at once, and
  // the whole restart only when something answered that as no chip does.
  bool StartAfterSilentProbe() { return StartWith(true); }

  // Start after a probe that the chip answered with this reset response: it
  // is calibrated, at 9600 baud and in command mode, so no break and no
  // quiet wait are needed. Its configuration goes ahead of the first
  // exchange's bytes, in the same write. Returns as BusMaster::Start.
  bool StartAfterAnsweredProbe(std::uint8_t response) {
    DriverState& d = Driver();
    if (!StartState()) return false;
    revision_ = RevisionOf(response);
    chipReady_ = true;
    configOwed_ = true;
    lastStart_ = Restart::Ready;
    d.LastError = ErrNone;
    return true;
  }

  std::int32_t Revision() const { return revision_; }

  ChipStart LastStart() const {
    switch (lastStart_) {
      case Restart::Ready: return ChipStart::Answered;
      case Restart::Silent: return ChipStart::Silent;
      case Restart::Damaged:
      case Restart::PortFailed: break;
    }
    return ChipStart::Damaged;
  }

 private:
  // The master's state as at a start, the port's deadlines and 9600 baud.
  // False with ErrPortIo when the port refused them.
  bool StartState() {
    DriverState& d = Driver();
    d.PortEchoesOwed = 0;
    d.PortOutOfStep = false;
    d.PortFast = false;
    chipReady_ = false;
    configOwed_ = false;
    dataMode_ = false;
    pullUp_ = false;
    pulseOwed_ = false;
    watch_.Forget();
    if (!Serial().SetTimeouts(d.PortHandle, kEchoDeadlineMs, kChipWriteDeadlineMs) || !PortApplySpeed(false)) {
      d.LastError = ErrPortIo;
      return false;
    }
    return true;
  }

  bool StartWith(bool afterSilentProbe) {
    DriverState& d = Driver();
    if (!StartState()) return false;
    // A chip that does not answer yet (unplugged, unpowered) fails the first
    // exchange, which restarts it again, as a silent passive adapter fails
    // its first reset: only a port that refuses fails the open.
    lastStart_ = afterSilentProbe ? ChipCalibrateAfterProbe() : ChipRestart();
    if (lastStart_ == Restart::Damaged && afterSilentProbe) lastStart_ = ChipRestart();
    if (lastStart_ == Restart::PortFailed) {
      d.LastError = ErrPortIo;
      return false;
    }
    d.LastError = ErrNone;
    return true;
  }

 public:
  // The responses owed are taken in, and the chip is left in command mode at
  // 9600 baud, where the next program's calibration or command finds it.
  void Finish() override {
    // A chip left unconfigured is configured by whoever uses it next.
    configOwed_ = false;
    if (pullUp_ && !Driver().PortOutOfStep) {
      std::uint8_t end[1];
      std::uint32_t count = 0;
      EndPullUp(end, &count);
      (void)Post(end, count, 0);
    }
    PortTakeOwedEchoes();
    if (dataMode_) {
      const std::uint8_t toCommand = kChipCommandMode;
      (void)Post(&toCommand, 1, 0);
      dataMode_ = false;
    }
    // Whatever the port comes to next, the chip is restarted before it is used.
    chipReady_ = false;
  }

  bool TouchReset() override {
    if (!Ready()) return false;
    std::uint8_t out[3];
    std::uint32_t count = 0;
    EndPullUp(out, &count);
    Switch(false, out, &count);
    out[count++] = kChipReset;
    std::uint8_t response = 0;
    const int came = Exchange(out, count, 1, &response);
    return JudgeReset(came, response);
  }

  // The reset, the Search ROM command as a data byte and the pass through
  // the accelerator go in one write, and their responses come back in one
  // round trip; the reset's is judged when they have come. Without presence
  // the pass found nobody, and the step ends as after a reset alone.
  bool SearchFromReset(const std::uint8_t* branches, SearchBits* read, int* done, bool* present) override {
    DriverState& d = Driver();
    *done = 0;
    *present = false;
    if (!Ready()) return false;
    std::uint8_t out[kMaxSearchBytes + 4];
    std::uint32_t length = 0;
    EndPullUp(out, &length);
    Switch(false, out, &length);
    out[length++] = kChipReset;
    Switch(true, out, &length);
    out[length++] = kSearchRomCommand;
    AppendPass(branches, out, &length);
    constexpr int kAnswers = 2 + kSearchPacketBytes;
    std::uint8_t in[kAnswers] = {};
    const int came = Exchange(out, length, kAnswers, in);
    *present = JudgeReset(came < 0 ? came : came > 0 ? 1 : 0, in[0]);
    watch_.Forget();
    if (!*present) return false;
    if (came < 2 || !DataResponseValid(kSearchRomCommand, in[1])) {
      if (came >= 2) LoseStep();
      d.LastError = ErrNone;
      return false;
    }
    return DecodePass(branches, &in[2], came - 2, read, done);
  }

  // Whole bytes go as data bytes, anything else as single-bit commands; the
  // responses are owed, not waited for.
  bool WriteBits(const std::uint8_t* bits, int count) override {
    DriverState& d = Driver();
    if (!Ready()) return false;
    d.LastError = ErrNone;
    for (int start = 0; start < count; start += kMaxTouchBits) {
      const int chunk = count - start < kMaxTouchBits ? count - start : kMaxTouchBits;
      if (!WriteChunk(&bits[start], chunk)) return false;
    }
    return true;
  }

  int TouchBits(const std::uint8_t* bits, int count, std::uint8_t* read) override {
    DriverState& d = Driver();
    if (count < 1 || count > kMaxTouchBits) {
      d.LastError = ErrPortState;
      return -1;
    }
    if (!Ready()) return -1;
    d.LastError = ErrNone;
    if (count % 8 == 0) {
      std::uint8_t bytes[kMaxTouchBits / 8];
      const int length = count / 8;
      for (int i = 0; i < length; ++i) bytes[i] = SlotBitsToByte(&bits[8 * i], 8);
      const int done = DataExchange(bytes, static_cast<std::uint32_t>(length));
      for (int i = 0; i < done; ++i) ByteToSlotBits(bytes[i], &read[8 * i]);
      return 8 * done;
    }
    std::uint8_t out[kMaxSlotBytes];
    std::uint8_t in[kMaxTouchBits];
    std::uint32_t length = 0;
    watch_.Forget();
    EndPullUp(out, &length);
    Switch(false, out, &length);
    const std::uint32_t first = length;
    for (int i = 0; i < count; ++i) out[length++] = BitCommand(bits[i]);
    const int came = Exchange(out, length, static_cast<std::uint32_t>(count), in);
    for (int i = 0; i < came; ++i) {
      if (!BitResponseValid(out[first + static_cast<std::uint32_t>(i)], in[i])) {
        LoseStep();
        return i;
      }
      read[i] = in[i] & 1u;
    }
    return came < 0 ? 0 : came;
  }

  bool TouchBlock(std::uint8_t* data, std::uint32_t length) override {
    DriverState& d = Driver();
    if (!Ready()) return false;
    d.LastError = ErrNone;
    return DataExchange(data, length) == static_cast<int>(length);
  }

  // The two read slots are waited for; the branch's slot is not, and its
  // response comes in ahead of the next exchange's.
  bool SearchTriplet(std::uint8_t branch, SearchBits* read) override {
    DriverState& d = Driver();
    if (!Ready()) return false;
    d.LastError = ErrNone;
    std::uint8_t out[4];
    std::uint32_t length = 0;
    watch_.Forget();
    EndPullUp(out, &length);
    Switch(false, out, &length);
    out[length++] = kChipBitOne;
    out[length++] = kChipBitOne;
    std::uint8_t in[2] = {};
    if (Exchange(out, length, 2, in) != 2) return false;
    if (!BitResponseValid(kChipBitOne, in[0]) || !BitResponseValid(kChipBitOne, in[1])) {
      LoseStep();
      return false;
    }
    read->id = in[0] & 1u;
    read->cmp = in[1] & 1u;
    if (SearchNobodyLeft(*read)) return true;
    const std::uint8_t write = BitCommand(SearchBranchTaken(*read, branch));
    return Post(&write, 1, 1);
  }

  // The whole pass is one write: the accelerator on, the 16 bytes in data
  // mode, the accelerator off; its 16 responses come back in one round trip.
  bool SearchPass(const std::uint8_t* branches, SearchBits* read, int* done) override {
    DriverState& d = Driver();
    *done = 0;
    if (!Ready()) return false;
    d.LastError = ErrNone;
    std::uint8_t out[kMaxSearchBytes];
    std::uint32_t length = 0;
    watch_.Forget();
    EndPullUp(out, &length);
    AppendPass(branches, out, &length);
    std::uint8_t in[kSearchPacketBytes] = {};
    const int came = Exchange(out, length, kSearchPacketBytes, in);
    return DecodePass(branches, in, came, read, done);
  }

 private:
  // Up to kMaxTouchBits write slots in one write. False when the port did
  // not take them. Leaves LastError alone.
  bool WriteChunk(const std::uint8_t* bits, int count) {
    std::uint8_t out[kMaxSlotBytes + 8];
    std::uint32_t length = 0;
    std::uint32_t answers = 0;
    EndPullUp(out, &length);
    if (count % 8 == 0) {
      std::uint8_t bytes[kMaxTouchBits / 8];
      const auto byteCount = static_cast<std::uint32_t>(count / 8);
      for (std::uint32_t i = 0; i < byteCount; ++i) bytes[i] = SlotBitsToByte(&bits[8 * i], 8);
      answers = PoweredBytes(bytes, byteCount, out, &length);
    } else {
      watch_.Forget();
      Switch(false, out, &length);
      for (int i = 0; i < count; ++i) out[length++] = BitCommand(bits[i]);
      answers = static_cast<std::uint32_t>(count);
    }
    return Post(out, length, answers);
  }

  static std::uint8_t BitCommand(std::uint8_t bit) { return bit != 0 ? kChipBitOne : kChipBitZero; }

  // What the chip's response to a reset command says: true for a presence.
  // `came` is 1 when the response came, 0 when it did not, -1 when the write
  // failed. Sets LastError: ErrNone for an answer; ErrPortIo when the port
  // refused the write (or the restart's); ErrNoEcho for a response lost or
  // damaged, a failed exchange that the caller may try again: a missing
  // answer restarts the chip at once, a damaged one at the next call.
  bool JudgeReset(int came, std::uint8_t response) {
    DriverState& d = Driver();
    if (came < 0) {
      d.LastError = ErrPortIo;
      return false;
    }
    if (came == 0) {
      d.LastError = RestartError(ChipRestart());
      return false;
    }
    if (!ChipResetResponseValid(response)) {
      LoseStep();
      d.LastError = ErrNoEcho;
      return false;
    }
    d.LastError = ErrNone;
    watch_.Reset();
    revision_ = RevisionOf(response);
    const auto result = static_cast<ChipResetResult>(response & 3u);
    return result == ChipResetResult::Presence || result == ChipResetResult::AlarmingPresence;
  }

  // Appends a whole pass through the accelerator: on, the 16 bytes in data
  // mode with the branches in their odd bits, and off again.
  void AppendPass(const std::uint8_t* branches, std::uint8_t* out, std::uint32_t* length) {
    std::uint8_t packet[kSearchPacketBytes] = {};
    for (int position = 0; position < kRomBits; ++position) {
      if (branches[position] != 0) {
        packet[position / 4] = static_cast<std::uint8_t>(packet[position / 4] | (2u << (2 * (position % 4))));
      }
    }
    Switch(false, out, length);
    out[(*length)++] = kChipSearchOn;
    Switch(true, out, length);
    for (std::uint8_t byte : packet) Escape(byte, out, length);
    Switch(false, out, length);
    out[(*length)++] = kChipSearchOff;
  }

  // The pass's `came` responses (fewer than 16 when one did not come, -1
  // when the write failed) into read[], as SearchPass returns them.
  bool DecodePass(const std::uint8_t* branches, const std::uint8_t* in, int came, SearchBits* read, int* done) {
    for (int position = 0; position < 4 * (came < 0 ? 0 : came); ++position) {
      const unsigned shift = 2u * static_cast<unsigned>(position % 4);
      const bool flagged = ((in[position / 4] >> shift) & 1u) != 0;
      const auto taken = static_cast<std::uint8_t>((in[position / 4] >> (shift + 1)) & 1u);
      if (!SearchDecode(flagged, taken, branches[position], &read[position])) {
        LoseStep();
        return false;
      }
      *done = position + 1;
      if (SearchNobodyLeft(read[position])) return true;
    }
    return came == kSearchPacketBytes;
  }

  // What a position's response means. Without the flag the devices agreed
  // on the branch taken. With it, they differed and the branch asked for was
  // taken, or nobody answered and the chip took 1: a 1 taken where 0 was
  // asked for is nobody; where 1 was asked for the two read alike, and a
  // pass that lost its devices ends in a code whose CRC fails. A 0 taken
  // where 1 was asked for the chip never answers. False for that.
  static bool SearchDecode(bool flagged, std::uint8_t taken, std::uint8_t branch, SearchBits* read) {
    if (!flagged) {
      read->id = taken;
      read->cmp = static_cast<std::uint8_t>(taken ^ 1u);
      return true;
    }
    if (taken == (branch != 0 ? 1 : 0)) {
      read->id = 0;
      read->cmp = 0;
      return true;
    }
    if (taken == 0) return false;
    read->id = 1;
    read->cmp = 1;
    return true;
  }

  // Appends the mode switch, if any, that puts the chip in data mode (or
  // command mode), and takes the new mode as the chip's.
  void Switch(bool data, std::uint8_t* out, std::uint32_t* length) {
    if (dataMode_ == data) return;
    out[(*length)++] = data ? kChipDataMode : kChipCommandMode;
    dataMode_ = data;
  }

  // A data byte: 0xE3 would lead back to command mode, so it goes twice.
  static void Escape(std::uint8_t byte, std::uint8_t* out, std::uint32_t* length) {
    out[(*length)++] = byte;
    if (byte == kChipCommandMode) out[(*length)++] = byte;
  }

  void DataBytes(const std::uint8_t* bytes, std::uint32_t count, std::uint8_t* out, std::uint32_t* length) {
    Switch(true, out, length);
    for (std::uint32_t i = 0; i < count; ++i) Escape(bytes[i], out, length);
  }

  // The bytes as data bytes in one write, and each replaced by the byte the
  // bus returned. Returns how many came back as a data byte could; the first
  // that did not puts the link out of step and ends the count. Leaves LastError alone.
  // A last byte sent with the strong pull-up comes back as its eight
  // single-bit responses, and counts only when all eight came.
  int DataExchange(std::uint8_t* bytes, std::uint32_t count) {
    std::uint8_t out[kMaxChipBytes];
    std::uint8_t in[OWBlockMaxLength + 8];
    std::uint32_t length = 0;
    EndPullUp(out, &length);
    const std::uint32_t answers = PoweredBytes(bytes, count, out, &length);
    const bool powered = answers != count;
    const int came = Exchange(out, length, answers, in);
    const int dataBytes = static_cast<int>(powered ? count - 1 : count);
    const int dataCame = came < 0 ? 0 : came < dataBytes ? came : dataBytes;
    for (int i = 0; i < dataCame; ++i) {
      if (!DataResponseValid(bytes[i], in[i])) {
        LoseStep();
        return i;
      }
    }
    int done = dataCame;
    if (powered && came == static_cast<int>(answers)) {
      // The bit commands are the write's last eight bytes.
      const std::uint8_t* commands = &out[length - 8];
      std::uint8_t bits[8];
      for (int i = 0; i < 8; ++i) {
        const std::uint8_t response = in[dataBytes + i];
        if (!BitResponseValid(commands[i], response)) {
          LoseStep();
          return done;
        }
        bits[i] = response & 1u;
      }
      in[dataBytes] = SlotBitsToByte(bits, 8);
      done = static_cast<int>(count);
    }
    for (int i = 0; i < done; ++i) bytes[i] = in[i];
    return done;
  }

  // Appends the bytes as data bytes, but for a last byte that a parasite
  // part must be powered behind (PowerWatch): that one goes as eight
  // single-bit commands, the last with the strong pull-up, which is then
  // held until the next call on the bus ends it. Returns the responses owed.
  std::uint32_t PoweredBytes(const std::uint8_t* bytes, std::uint32_t count, std::uint8_t* out, std::uint32_t* length) {
    bool powered = false;
    for (std::uint32_t i = 0; i < count; ++i) powered = watch_.Take(bytes[i]);
    if (!powered) {
      DataBytes(bytes, count, out, length);
      return count;
    }
    if (count > 1) DataBytes(bytes, count - 1, out, length);
    Switch(false, out, length);
    std::uint8_t bits[8];
    ByteToSlotBits(bytes[count - 1], bits);
    for (int i = 0; i < 8; ++i) out[(*length)++] = BitCommand(bits[i]);
    out[*length - 1] = static_cast<std::uint8_t>(out[*length - 1] | kChipBitPullUp);
    pullUp_ = true;
    return count - 1 + 8;
  }

  // Appends the termination of a strong pull-up still held; its pulse
  // response is then owed ahead of the responses to the rest of the write.
  void EndPullUp(std::uint8_t* out, std::uint32_t* length) {
    if (!pullUp_) return;
    out[(*length)++] = kChipTermination;
    pullUp_ = false;
    pulseOwed_ = true;
  }

  // The chip's mode is known only while the link is in step: a response lost
  // or damaged may be a byte the chip took otherwise than it was meant.
  void LoseStep() {
    Driver().PortOutOfStep = true;
    chipReady_ = false;
    pulseOwed_ = false;
  }

  // Before an exchange: the responses that have come are counted off, and a
  // link out of step, or a chip not known to be calibrated, restarts the
  // chip. False when that failed, with its error in LastError.
  bool Ready() {
    PortPurge();
    if (chipReady_ && !Driver().PortOutOfStep) return true;
    const Restart result = ChipRestart();
    if (result == Restart::Ready) return true;
    Driver().LastError = RestartError(result);
    return false;
  }

  // Writes the bytes in one write; `answers` responses are owed for them,
  // not waited for. False when the port did not take them all: the chip may
  // hold half a command, and the link is out of step. Leaves LastError alone.
  // A pulse response owed is the one exception: it is taken and judged.
  bool Post(const std::uint8_t* out, std::uint32_t count, std::uint32_t answers) {
    if (configOwed_ && (Exchange(nullptr, 0, 0, nullptr) < 0 || Driver().PortOutOfStep)) return false;
    if (!Write(out, count, answers)) return false;
    return !pulseOwed_ || TakeOlder(answers);
  }

  // Hands the bytes to the port; `answers` responses are owed for them, and
  // one more for a termination among them. False as Post.
  bool Write(const std::uint8_t* out, std::uint32_t count, std::uint32_t answers) {
    DriverState& d = Driver();
    if (Serial().WriteBytes(d.PortHandle, out, count) != count) {
      LoseStep();
      return false;
    }
    d.PortEchoesOwed += answers + (pulseOwed_ ? 1u : 0u);
    return true;
  }

  // Takes the responses owed ahead of the last write's own `answers`, each
  // within the deadline; the last of them is the pulse response, when one is
  // owed, and must have its form. False when one did not come or the pulse
  // response is damaged: the link is then out of step.
  bool TakeOlder(std::uint32_t answers) {
    DriverState& d = Driver();
    while (d.PortEchoesOwed > answers) {
      std::uint8_t older = 0;
      if (!PortNextEcho(&older)) {
        LoseStep();
        return false;
      }
      if (pulseOwed_ && d.PortEchoesOwed == answers) {
        pulseOwed_ = false;
        if ((older & 0xFCu) != kChipPulseResponse) {
          LoseStep();
          return false;
        }
      }
    }
    return true;
  }

  // Writes the bytes in one write and takes in the `answers` responses owed
  // for them, behind those owed for earlier bytes, each within the deadline.
  // Returns how many came: -1 when the write failed, fewer than asked when
  // one did not come (the link is then out of step). Leaves LastError alone.
  int Exchange(const std::uint8_t* out, std::uint32_t count, std::uint32_t answers, std::uint8_t* in) {
    DriverState& d = Driver();
    // Responses that would not fit beside these in the input queue come first.
    while (d.PortEchoesOwed != 0 && d.PortEchoesOwed + answers > kEchoRoom) {
      std::uint8_t older = 0;
      if (!PortNextEcho(&older)) return LoseStepAt(0);
    }
    // A configuration owed since the start goes first, in the same write;
    // nothing else is owed then, so its responses are the first to come.
    std::uint8_t joined[kConfigCount + kMaxChipBytes];
    const bool configuring = configOwed_;
    if (configuring) {
      configOwed_ = false;
      std::copy(kSetup, kSetup + kConfigCount, joined);
      if (count != 0) std::copy(out, out + count, joined + kConfigCount);
      out = joined;
      count += kConfigCount;
    }
    if (!Write(out, count, answers + (configuring ? kConfigCount : 0))) return -1;
    if (configuring && !TakeConfigResponses()) return 0;
    if (!TakeOlder(answers)) return 0;
    for (std::uint32_t i = 0; i < answers; ++i) {
      if (!PortNextEcho(&in[i])) return LoseStepAt(static_cast<int>(i));
    }
    return static_cast<int>(answers);
  }

  // The configuration commands' responses, each the command less bit 0.
  // False when one did not come or is damaged: the link is then out of step,
  // and the next call restarts the chip.
  bool TakeConfigResponses() {
    for (int i = 0; i < kConfigCount; ++i) {
      std::uint8_t response = 0;
      if (!PortNextEcho(&response) || response != (kSetup[i] & 0xFEu)) {
        LoseStep();
        return false;
      }
    }
    return true;
  }

  int LoseStepAt(int came) {
    LoseStep();
    return came;
  }

  // Resets the chip whatever state it is in (data mode, another rate, a
  // pulse under way): a break, here a 0x00 at half the rate that is still
  // low at the chip's stop bit; the calibration byte at 9600 baud, which
  // nothing answers; then the configuration and a bus reset, whose responses
  // show a calibrated chip. Only the input is flushed: an output flush can
  // discard bytes written but not yet sent.
  Restart ChipRestart() {
    DriverState& d = Driver();
    SerialPort& serial = Serial();
    chipReady_ = false;
    dataMode_ = false;
    // The break ends a strong pull-up too, and the chip forgets its response.
    pullUp_ = false;
    pulseOwed_ = false;
    static const std::uint8_t kBreak = 0x00;
    if (!serial.ApplySettings(d.PortHandle, kChipBreakBaud) || !serial.WriteByte(d.PortHandle, kBreak)) {
      d.PortOutOfStep = true;
      return Restart::PortFailed;
    }
    // Nothing answers a break: the quiet line that is waited for lets the
    // byte go out at its own rate, and takes in whatever the chip still sent.
    // A line that never goes quiet is no refusal of the port: it fails the
    // exchanges, as on a passive adapter, not the open.
    d.PortOutOfStep = true;
    if (!PortResync()) return Restart::Damaged;
    if (!PortApplySpeed(false)) return Restart::PortFailed;
    serial.PurgeInput(d.PortHandle);
    if (!serial.WriteByte(d.PortHandle, kChipCalibration)) {
      d.PortOutOfStep = true;
      return Restart::PortFailed;
    }
    std::uint8_t in[kSetupCount] = {};
    const int came = Exchange(kSetup, kSetupCount, kSetupCount, in);
    if (came < 0) return Restart::PortFailed;
    if (came == 0) return Restart::Silent;
    return JudgeSetup(in, came);
  }

  // After a probe (kProbeByte at 9600 baud) that nothing answered, the chip,
  // if there is one, has had its break or its calibration from the probe
  // already: a chip at another rate took the probe's long low for a break,
  // and one waiting for its calibration took the probe for it. So no break
  // is sent, and no quiet line waited for: the calibration byte and the
  // setup go at once. The calibration byte finds the one chip waiting for it
  // and the other calibrated, which answers it as a reset; the first
  // response tells which. A line quiet before the probe has nothing else on
  // its way. Returns as ChipRestart.
  Restart ChipCalibrateAfterProbe() {
    DriverState& d = Driver();
    chipReady_ = false;
    dataMode_ = false;
    pullUp_ = false;
    pulseOwed_ = false;
    d.PortEchoesOwed = 0;
    d.PortOutOfStep = false;
    std::uint8_t out[kSetupCount + 1] = {kChipCalibration};
    std::copy(kSetup, kSetup + kSetupCount, out + 1);
    if (!Write(out, kSetupCount + 1, kSetupCount)) return Restart::PortFailed;
    std::uint8_t first = 0;
    if (!PortNextEcho(&first)) {
      LoseStep();
      return Restart::Silent;
    }
    std::uint8_t in[kSetupCount] = {};
    int came = 0;
    if (ChipResetResponseValid(first)) {
      ++d.PortEchoesOwed;  // the calibration byte was a reset to a chip calibrated by the probe
    } else {
      in[came++] = first;
    }
    while (came < kSetupCount && PortNextEcho(&in[came])) ++came;
    if (came < kSetupCount) LoseStep();
    return JudgeSetup(in, came);
  }

  // The setup's responses, `came` of them: each configuration command's
  // own, less bit 0, and a reset response. Ready, or Damaged.
  Restart JudgeSetup(const std::uint8_t* in, int came) {
    for (int i = 0; i < kConfigCount; ++i) {
      if (i >= came || in[i] != (kSetup[i] & 0xFEu)) {
        LoseStep();
        return Restart::Damaged;
      }
    }
    if (came < kSetupCount || !ChipResetResponseValid(in[kConfigCount])) {
      LoseStep();
      return Restart::Damaged;
    }
    revision_ = RevisionOf(in[kConfigCount]);
    chipReady_ = true;
    return Restart::Ready;
  }

  // The configuration for long lines and an infinite strong pull-up, then a
  // bus reset: the responses show a calibrated chip.
  static constexpr std::uint8_t kSetup[] = {kChipSlewRate, kChipWrite1Low, kChipSampleOffset, kChipPullUpDuration,
                                            kChipReset};
  static constexpr int kSetupCount = static_cast<int>(sizeof kSetup);
  static constexpr int kConfigCount = kSetupCount - 1;

  static std::int32_t RevisionOf(std::uint8_t resetResponse) { return (resetResponse >> 2) & 7; }

  Restart lastStart_ = Restart::Silent;
  std::int32_t revision_ = 0;
  bool chipReady_ = false;  // calibrated and configured, its mode known
  bool configOwed_ = false;  // calibrated, its configuration to go with the next write
  bool dataMode_ = false;
  bool pullUp_ = false;     // the strong pull-up is held, waiting for the next byte
  bool pulseOwed_ = false;  // its termination is written, the pulse response not yet taken
  PowerWatch watch_;
};

ChipMaster g_master;

}  // namespace

BusMaster& Ds2480bMaster() { return g_master; }

bool Ds2480bStartAfterSilentProbe() { return g_master.StartAfterSilentProbe(); }

bool Ds2480bStartAfterAnsweredProbe(std::uint8_t response) { return g_master.StartAfterAnsweredProbe(response); }

ChipStart Ds2480bLastStart() { return g_master.LastStart(); }

std::int32_t Ds2480bRevision() { return g_master.Revision(); }

bool ChipResetResponseValid(std::uint8_t response) { return (response & 0xC0u) == 0xC0u && (response & 0x18u) != 0; }

}  // namespace wirelink
