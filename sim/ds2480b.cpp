#include "ds2480b.h"

#include <algorithm>

namespace owsim {
namespace {

// Reserved command-mode codes, and the data-mode escape.
constexpr std::uint8_t kDataMode = 0xE1;
constexpr std::uint8_t kCommandMode = 0xE3;  // in data mode: back to command mode; twice: the data byte E3h
constexpr std::uint8_t kTermination = 0xF1;  // ends a pulse of infinite duration

// Bits of a communication command: 1 FF x SS x 1, FF the function.
constexpr std::uint8_t kCommunication = 0x80;
enum Function : unsigned { kFunctionBit = 0, kFunctionSearch = 1, kFunctionReset = 2, kFunctionPulse = 3 };
constexpr unsigned FunctionOf(std::uint8_t command) { return (command >> 5) & 3; }
constexpr unsigned SpeedOf(std::uint8_t command) { return (command >> 2) & 3; }
constexpr bool Bit4(std::uint8_t command) { return (command & 0x10) != 0; }  // V, H or T
constexpr bool Bit1(std::uint8_t command) { return (command & 0x02) != 0; }  // P or Q
constexpr unsigned kPulseSpeedCode = 3;  // SS 11 with function 11: a pulse; SS 00: a mode code

constexpr bool IsResetCommand(std::uint8_t b) { return (b & 0xE1) == 0xC1; }

// Configuration parameters: 0 PPP VVV 1; parameter 000 reads the one named by VVV.
enum Parameter : unsigned { kReadParameter = 0, kPdsrc, kPpd, kSpud, kW1lt, kDso, kLoad, kRbr };

// The value codes after a power-on or master reset (the data sheet's
// defaults): 15 V/us, 512 us programming pulse, 524 ms strong pull-up, 8 us
// write-1 low time, 3 us sample offset, 3.0 mA load threshold, 9600 bps.
constexpr std::array<std::uint8_t, 8> kDefaultParameters = {0, 0, 4, 4, 0, 0, 4, 0};

// Value code to rate: codes 1xx are the same rates with inverted polarity.
constexpr std::uint32_t kBaudRates[4] = {9600, 19200, 57600, 115200};

// Strong pull-up and programming pulse durations by value code; the last
// is infinite. The SPUD code 110, which the data sheet says must not be
// used, the model takes as infinite too: the pull-up then lasts until the
// next byte.
constexpr std::uint64_t kInfinite = 0;
constexpr std::uint64_t kStrongPullUpUs[8] = {16'400, 65'500, 131'000, 262'000, 524'000, 1'048'000, kInfinite,
                                              kInfinite};
constexpr std::uint64_t kProgramPulseUs[8] = {32, 64, 128, 256, 512, 1024, 2048, kInfinite};

// The reset response: 11, bit 5 the programming voltage (absent here), bits
// 4-2 the chip revision 011, then 00 shorted, 01 presence, 10 alarming
// presence, 11 no presence.
constexpr std::uint8_t kResetResponse = 0xCC;
enum ResetResult : std::uint8_t { kShorted = 0, kPresence = 1, kAlarmingPresence = 2, kNoPresence = 3 };

// The response to a strong pull-up that followed a single bit: a pulse
// response, 111 0 11 and the two undefined bits 0.
constexpr std::uint8_t kPulseResponse = 0xEC;

// The search accelerator's pass: 64 bit positions, four in a byte.
constexpr unsigned kSearchBytesPerPass = 16;

}  // namespace

// The 1-Wire timing of one speed, in microseconds. Resets and presence
// detection are the data sheet's (standard and flexible alike); slots hold
// the line for the write-1 low time or the write-0 low time and sample it
// at the sample offset. What a device reads depends only on the low against
// its own sampling point (30 us for the simulated parts), so that an
// overdrive write-0 slot is a 1 to a standard-speed part.
struct Ds2480b::Timing {
  double resetLowUs;        // tRSTL
  double resetHighUs;       // tRSTH: the rest of the reset cycle
  double shortSampleUs;     // tSI after the release: low here is a short or an interrupt
  double presenceSampleUs;  // tSI + tPDT after the release
  double write1LowUs;
  double write0LowUs;
  double sampleUs;  // from the slot's start
  double slotUs;
};

namespace {

constexpr double kWrite0LowUs = 60;

}  // namespace

Ds2480b::Ds2480b(BusModel& bus) : bus_(bus) { bus_.SetParasiteSupply(ParasiteSupply::StrongPullUp); }

std::uint32_t Ds2480b::Baud() const { return kBaudRates[parameters_[kRbr] & 3]; }

Ds2480b::Timing Ds2480b::Speed() const {
  switch (speed_) {
    case 1: {  // flexible: the write-1 low time and the sample offset as configured
      const double w1lt = 8 + parameters_[kW1lt];
      const double dso = 3 + parameters_[kDso];
      return {512, 584, 8, 72, w1lt, kWrite0LowUs, w1lt + dso, kWrite0LowUs + dso};
    }
    case 2:  // overdrive
      return {64, 74, 2, 10, 1, 8, 2, 10};
    default:  // standard
      return {512, 584, 8, 72, 8, kWrite0LowUs, 11, 65};
  }
}

void Ds2480b::MasterReset(std::uint64_t atUs) {
  if (pulse_) EndPulse(atUs, nullptr);  // the chip forgets the response it owed
  state_ = State::Calibrating;
  parameters_ = kDefaultParameters;
  speed_ = 0;
  searchOn_ = false;
  armed_ = false;
  searchBytes_ = 0;
  freeUs_ = std::max(freeUs_, atUs);
}

void Ds2480b::PowerUp(std::uint64_t nowUs) {
  if (state_ == State::Unpowered) MasterReset(nowUs);
}

void Ds2480b::PowerDown(std::uint64_t nowUs) {
  if (state_ == State::Unpowered) return;
  const std::uint64_t atUs = std::max(nowUs, freeUs_);
  if (pulse_) EndPulse(atUs, nullptr);
  bus_.Release(atUs);  // no pull-up of any kind: the parts lose their supply
  state_ = State::Unpowered;
}

void Ds2480b::Receive(std::uint8_t sent, std::uint32_t hostBaud, std::uint64_t nowUs, std::vector<ChipResponse>* out) {
  if (state_ == State::Unpowered) return;
  ++stats_.bytes;
  const std::uint32_t chipBaud = Baud();
  if (hostBaud != chipBaud) ++stats_.misframed;
  const UartFrames frames = ReceiveAt(sent, hostBaud, chipBaud);
  // The chip has a byte only once its frame has come in, and frames come one
  // after another: a command sent behind a data byte acts a frame time after
  // it at the earliest.
  const std::uint64_t startUs = std::max(nowUs, rxFreeUs_);
  rxFreeUs_ = startUs + (hostBaud == 0 ? 0 : (10'000'000 + hostBaud - 1) / hostBaud);
  for (std::size_t i = 0; i < frames.count; ++i) {
    const UartFrame& frame = frames.frames[i];
    // One byte waits in the chip while it works on another: a byte that comes
    // in while that place is taken is lost (a break resets the chip anyway).
    if (!frame.stopLow && rxFreeUs_ < waitingUntilUs_) {
      ++stats_.overruns;
      continue;
    }
    freeUs_ = std::max(freeUs_, rxFreeUs_);
    waitingUntilUs_ = pulse_ ? rxFreeUs_ : freeUs_;  // an infinite pulse gives way to the byte at once
    TakeFrame(frame, hostBaud == kDs2480bPowerUpBaud && chipBaud == kDs2480bPowerUpBaud, out);
  }
}

void Ds2480b::TakeFrame(const UartFrame& frame, bool atPowerUpRate, std::vector<ChipResponse>* out) {
  if (frame.stopLow) {
    ++stats_.breaks;
    MasterReset(freeUs_);
    return;
  }
  const std::uint8_t byte = frame.value;
  if (pulse_) {
    EndPulse(freeUs_, out);
    if (byte == kTermination && state_ == State::Command) return;
  }
  switch (state_) {
    case State::Calibrating:
      if (atPowerUpRate && IsResetCommand(byte)) {
        ++stats_.calibrations;
        state_ = State::Command;
      } else {
        ++stats_.ignored;
      }
      return;
    case State::Command:
      Command(byte, out);
      return;
    case State::Data:
      if (byte == kCommandMode) {
        state_ = State::DataEscape;  // a switch, unless another E3h follows
      } else {
        DataByte(byte, out);
      }
      return;
    case State::DataEscape:
      if (byte == kCommandMode) {
        state_ = State::Data;
        DataByte(byte, out);
      } else {
        ++stats_.modeSwitches;
        state_ = State::Command;
        Command(byte, out);
      }
      return;
    case State::Unpowered:
      return;
  }
}

void Ds2480b::Command(std::uint8_t command, std::vector<ChipResponse>* out) {
  if ((command & 1) == 0) {  // every command ends in a 1
    ++stats_.ignored;
    return;
  }
  if ((command & kCommunication) == 0) return Configure(command, out);
  switch (FunctionOf(command)) {
    case kFunctionBit: return SingleBit(command, out);
    case kFunctionSearch: return SearchControl(command);
    case kFunctionReset: return ResetCommand(command, out);
    case kFunctionPulse: return ModeOrPulse(command, out);
  }
}

// 0 PPP VVV 1 sets parameter PPP to VVV and answers the command less its
// bit 0; 0 000 PPP 1 answers 0 000 VVV 0 with the value code of PPP. A new
// rate holds from the response on.
void Ds2480b::Configure(std::uint8_t command, std::vector<ChipResponse>* out) {
  const unsigned parameter = (command >> 4) & 7;
  const auto value = static_cast<std::uint8_t>((command >> 1) & 7);
  if (parameter == kReadParameter) {
    ++stats_.configReads;
    out->push_back({static_cast<std::uint8_t>(parameters_[value] << 1), freeUs_});
    return;
  }
  ++stats_.configWrites;
  parameters_[parameter] = value;
  out->push_back({static_cast<std::uint8_t>(command & 0xFE), freeUs_});
}

bool Ds2480b::Slot(bool bit) {
  const Timing t = Speed();
  const std::uint8_t level = bus_.DriveLow(freeUs_, bit ? t.write1LowUs : t.write0LowUs, t.slotUs, &t.sampleUs, 1);
  freeUs_ += static_cast<std::uint64_t>(t.slotUs);
  return (level & 1) != 0;
}

// 1 00 V SS P 1: one time slot writing V; the response keeps bits 7-2 and
// reports the bit read in bits 1 and 0. P: the strong pull-up follows at
// once, and its own pulse response when it ends.
void Ds2480b::SingleBit(std::uint8_t command, std::vector<ChipResponse>* out) {
  ++stats_.bitCommands;
  speed_ = SpeedOf(command);
  const bool read = Slot(Bit4(command));
  out->push_back({static_cast<std::uint8_t>((command & 0xFC) | (read ? 3 : 0)), freeUs_});
  if (Bit1(command)) StartPulse(freeUs_, StrongPullUpUs(), true, kPulseResponse, out);
}

// 1 01 H SS x 1: the accelerator on or off; no response.
void Ds2480b::SearchControl(std::uint8_t command) {
  speed_ = SpeedOf(command);
  searchOn_ = Bit4(command);
  searchBytes_ = 0;
}

// 1 10 x SS x 1: the reset cycle, sampled for a short or an interrupt at tSI
// and for a presence pulse tPDT later.
void Ds2480b::ResetCommand(std::uint8_t command, std::vector<ChipResponse>* out) {
  ++stats_.resets;
  speed_ = SpeedOf(command);
  const Timing t = Speed();
  const double samples[3] = {t.resetLowUs + t.shortSampleUs, t.resetLowUs + t.presenceSampleUs,
                             t.resetLowUs + t.resetHighUs - 1};
  const std::uint8_t high = bus_.DriveLow(freeUs_, t.resetLowUs, t.resetLowUs + t.resetHighUs, samples, 3);
  freeUs_ += static_cast<std::uint64_t>(t.resetLowUs + t.resetHighUs);
  const bool lowAtShortSample = (high & 1) == 0;
  const bool lowAtPresenceSample = (high & 2) == 0;
  const bool lowAtEnd = (high & 4) == 0;
  ResetResult result = kNoPresence;
  if (lowAtShortSample) {
    result = lowAtEnd ? kShorted : kAlarmingPresence;
  } else if (lowAtPresenceSample) {
    result = kPresence;
  }
  out->push_back({static_cast<std::uint8_t>(kResetResponse | result), freeUs_});
}

// 1 11 T 11 Q 1 is a pulse: T 0 the strong pull-up to 5 V for SPUD, T 1 the
// programming pulse for PPD; Q arms (1) or disarms (0) the strong pull-up
// after every data byte; the response, bits 7-2 as sent, when it ends.
// 1 11 x 00 x 1 are the mode codes: E1h to data mode, E3h (already in
// command mode) and F1h (no pulse to end) do nothing.
void Ds2480b::ModeOrPulse(std::uint8_t command, std::vector<ChipResponse>* out) {
  const unsigned code = SpeedOf(command);
  if (code == kPulseSpeedCode) {
    armed_ = Bit1(command);
    if (armed_) ++stats_.pullUpsArmed;
    const auto response = static_cast<std::uint8_t>(command & 0xFC);
    if (Bit4(command)) {
      ++stats_.programPulses;
      StartPulse(freeUs_, ProgramPulseUs(), false, response, out);
    } else {
      StartPulse(freeUs_, StrongPullUpUs(), true, response, out);
    }
    return;
  }
  if (code == 0 && command == kDataMode) {
    ++stats_.modeSwitches;
    state_ = State::Data;
    return;
  }
  if (code != 0) ++stats_.ignored;  // SS 01 and 10 name no mode
}

std::optional<std::uint64_t> Ds2480b::StrongPullUpUs() const {
  const std::uint64_t us = kStrongPullUpUs[parameters_[kSpud]];
  return us == kInfinite ? std::nullopt : std::optional<std::uint64_t>(us);
}

std::optional<std::uint64_t> Ds2480b::ProgramPulseUs() const {
  const std::uint64_t us = kProgramPulseUs[parameters_[kPpd]];
  return us == kInfinite ? std::nullopt : std::optional<std::uint64_t>(us);
}

// A finite pulse runs its time, and the chip takes nothing meanwhile; an
// infinite one waits for the next byte (EndPulse).
void Ds2480b::StartPulse(std::uint64_t fromUs, std::optional<std::uint64_t> durationUs, bool strong,
                         std::optional<std::uint8_t> response, std::vector<ChipResponse>* out) {
  if (strong) ++stats_.strongPullUps;
  if (!durationUs) {
    pulse_ = PendingPulse{fromUs, strong, response};
    return;
  }
  const std::uint64_t toUs = fromUs + *durationUs;
  if (strong) bus_.StrongPullUp(fromUs, toUs);
  freeUs_ = toUs;
  if (response) out->push_back({*response, toUs});
}

// The pulse of infinite duration ends at atUs; its response goes out then,
// unless the chip lost its state (out is nullptr).
void Ds2480b::EndPulse(std::uint64_t atUs, std::vector<ChipResponse>* out) {
  const PendingPulse pulse = *pulse_;
  pulse_.reset();
  if (pulse.strong) bus_.StrongPullUp(pulse.fromUs, atUs);
  freeUs_ = std::max(freeUs_, atUs);
  if (out != nullptr && pulse.response) out->push_back({*pulse.response, atUs});
}

// A data byte is eight time slots, least significant bit first, and the
// byte read is the response; with the strong pull-up armed it follows the
// byte, and the byte's response is all the host gets.
void Ds2480b::DataByte(std::uint8_t byte, std::vector<ChipResponse>* out) {
  if (searchOn_) return SearchByte(byte, out);
  ++stats_.dataBytes;
  std::uint8_t read = 0;
  for (int i = 0; i < 8; ++i) {
    if (Slot(((byte >> i) & 1) != 0)) read = static_cast<std::uint8_t>(read | (1u << i));
  }
  out->push_back({read, freeUs_});
  if (armed_) StartPulse(freeUs_, StrongPullUpUs(), true, std::nullopt, out);
}

// Four bit positions of a search: for each, the chip reads the bit and its
// complement and writes the direction: the host's choice r (bits 1, 3, 5, 7
// of the byte) where the devices disagree, the only bit there is where they
// agree, 1 where none answers. The response has the direction taken in the
// odd bits and, in the even ones, 1 where there was a discrepancy or no answer.
void Ds2480b::SearchByte(std::uint8_t byte, std::vector<ChipResponse>* out) {
  ++stats_.searchBytes;
  std::uint8_t response = 0;
  for (int n = 0; n < 4; ++n) {
    const bool chosen = ((byte >> (2 * n + 1)) & 1) != 0;
    const bool bit = Slot(true);
    const bool complement = Slot(true);
    const bool discrepancy = bit == complement;
    const bool direction = !discrepancy ? bit : (bit ? true : chosen);
    Slot(direction);
    if (discrepancy) response = static_cast<std::uint8_t>(response | (1u << (2 * n)));
    if (direction) response = static_cast<std::uint8_t>(response | (1u << (2 * n + 1)));
  }
  out->push_back({response, freeUs_});
  if (++searchBytes_ % kSearchBytesPerPass == 0) ++stats_.searchSteps;
}

}  // namespace owsim
