#include "serial_adapters.h"

namespace owsim {
namespace {

// A byte's frame on the wire: start bit, eight data bits, stop bit.
std::uint64_t FrameUs(std::uint32_t baud) { return baud != 0 ? static_cast<std::uint64_t>(10.0 * 1e6 / baud) : 0; }

unsigned long long U(std::uint64_t n) { return static_cast<unsigned long long>(n); }

// Each byte goes out on the line as it is, and its echo comes back at once.
class PassiveAdapter : public SerialAdapter {
 public:
  explicit PassiveAdapter(BusModel& bus) : bus_(bus) {}

  void Take(std::uint8_t sent, std::uint32_t hostBaud, std::uint64_t nowUs,
            std::vector<AdapterReply>* replies) override {
    replies->push_back({bus_.Echo(hostBaud, sent, nowUs), nowUs, FrameUs(hostBaud)});
  }
  const char* ReplyName() const override { return "echo"; }
  const char* ReplyNamePlural() const override { return "echoes"; }
  std::uint64_t BytesTaken() const override { return bus_.Stats().bytes; }
  std::uint64_t SpeedSwitches() const override { return bus_.Stats().speedSwitches; }

 private:
  BusModel& bus_;
};

// The DS2480B, and what the host's traffic with it came to: its commands by
// kind, and the round trips, writes whose responses the host had all been
// handed before it wrote again.
class Ds2480bAdapter : public SerialAdapter {
 public:
  explicit Ds2480bAdapter(BusModel& bus) : chip_(bus) {}

  void Take(std::uint8_t sent, std::uint32_t hostBaud, std::uint64_t nowUs,
            std::vector<AdapterReply>* replies) override {
    ++bytes_;
    if (lastBaud_ != 0 && hostBaud != lastBaud_) ++speedSwitches_;
    lastBaud_ = hostBaud;
    responses_.clear();
    chip_.Receive(sent, hostBaud, nowUs, &responses_);
    // A response goes out at the rate the chip has once it has obeyed the
    // byte: the new one, after a change of rate.
    for (const ChipResponse& r : responses_) replies->push_back({r.value, r.dueUs, FrameUs(chip_.Baud())});
    if (!responses_.empty()) writeAnswered_ = true;
  }

  bool PoweredByPort() const override { return true; }
  void SetPowered(bool powered, std::uint64_t nowUs) override {
    if (powered) {
      chip_.PowerUp(nowUs);
    } else {
      chip_.PowerDown(nowUs);
    }
  }

  void BeginWrite(bool repliesOwed) override {
    if (writeAnswered_ && !repliesOwed) ++roundTrips_;
    writeAnswered_ = false;
  }

  const char* ReplyName() const override { return "response"; }
  const char* ReplyNamePlural() const override { return "responses"; }
  std::uint64_t BytesTaken() const override { return bytes_; }
  std::uint64_t SpeedSwitches() const override { return speedSwitches_; }

  void PrintSummary(std::FILE* out, bool repliesOwed) const override {
    const Ds2480bStats& s = chip_.Stats();
    const std::uint64_t roundTrips = roundTrips_ + (writeAnswered_ && !repliesOwed ? 1 : 0);
    std::fprintf(out,
                 "owsim: DS2480B: %llu resets, %llu single bits, %llu data bytes, %llu search accelerator steps "
                 "(%llu bytes), %llu configuration commands (%llu written, %llu read), %llu strong pull-ups "
                 "(%llu pulse commands armed one after every byte), %llu programming pulses; %llu round trips\n",
                 U(s.resets), U(s.bitCommands), U(s.dataBytes), U(s.searchSteps), U(s.searchBytes),
                 U(s.configWrites + s.configReads), U(s.configWrites), U(s.configReads), U(s.strongPullUps),
                 U(s.pullUpsArmed), U(s.programPulses), U(roundTrips));
    std::fprintf(out,
                 "owsim: DS2480B: %llu breaks, %llu calibrations, %llu mode switches, %llu bytes at a rate other "
                 "than the chip's, %llu bytes ignored, %llu lost to the busy chip\n",
                 U(s.breaks), U(s.calibrations), U(s.modeSwitches), U(s.misframed), U(s.ignored), U(s.overruns));
  }

 private:
  Ds2480b chip_;
  std::vector<ChipResponse> responses_;  // kept to spare an allocation each byte
  std::uint64_t bytes_ = 0;
  std::uint64_t speedSwitches_ = 0;
  std::uint32_t lastBaud_ = 0;
  bool writeAnswered_ = false;  // the current write has had a response
  std::uint64_t roundTrips_ = 0;
};

}  // namespace

std::unique_ptr<SerialAdapter> MakeSerialAdapter(AdapterKind kind, BusModel& bus) {
  if (kind == AdapterKind::Ds2480b) return std::make_unique<Ds2480bAdapter>(bus);
  return std::make_unique<PassiveAdapter>(bus);
}

}  // namespace owsim
