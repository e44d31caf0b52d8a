// A DS2480B serial 1-Wire line driver on the simulated line: the chip that the
// DS9097U and its descendants are built on. The host talks to it in bytes;
// the chip makes the 1-Wire waveforms itself (resets, time slots, the strong
// pull-up) and answers with response bytes. The time is passed in, so that
// tests run it on a virtual clock.
//
// What the model does, by the chip's data sheet:
// - Power-up and master reset: command mode, 9600 bps, every parameter at
//   its default, search accelerator off, no strong pull-up armed. The first
//   frame then calibrates the chip's timing and gets no response and makes
//   no activity on the line; only a reset command sent at 9600 bps (C1h, or
//   the same at another speed) calibrates it, and any other frame is
//   swallowed alike while the chip keeps waiting for one.
// - A break is start polarity where the chip expects its stop bit. A pseudo-
//   terminal carries no break, so the model takes what a UART makes of the
//   byte: a byte sent at a lower rate whose frame is still low at the
//   chip's stop bit (00h at 4800 bps to a chip at 9600, or at 9600 to one at
//   115200) is a break, and the chip performs its master reset.
// - A byte sent at a rate other than the chip's is what the chip's UART
//   makes of it (uart_frames.h); the host's own rate is the terminal's. A
//   byte reaches the chip one frame time after it was sent (after the byte
//   before it), and the chip obeys it once it is done with the last one. It
//   keeps one byte while it works on another; a byte that comes in while
//   that place is taken is lost, as the data sheet warns of a host that
//   sends faster than the chip makes the 1-Wire activity.
// - Command mode (E1h to data mode), data mode (E3h back; E3h E3h is a data
//   byte E3h), the reset, single-bit, search accelerator, pulse and
//   configuration commands with their response bytes, the search
//   accelerator's 16-byte passes and the strong pull-up.
// - The strong pull-up is the only supply a parasite-powered part gets from
//   this chip (BusModel, ParasiteSupply::StrongPullUp).
//
// Where the data sheet leaves a choice, the model takes one (each where it is
// made below): a finite strong pull-up runs its duration while bytes sent
// meanwhile wait in the chip; an infinite one ends when the next byte comes,
// F1h (the termination) is consumed and any other byte is obeyed after it;
// a command byte with bit 0 clear, and the function-11 codes that are no
// mode switch and no pulse, do nothing and get no response; a 12 V
// programming pulse finds no programming voltage (bit 5 of the reset
// response is 0) and powers nothing; the inverted-polarity baud codes are
// stored and read back, but a terminal carries bytes, not levels, so the
// responses stay as they are. The responses themselves go out as the chip
// sends them: when the host reads them, and at which rate, the model cannot
// know.
#ifndef OWSIM_DS2480B_H
#define OWSIM_DS2480B_H

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "bus_model.h"
#include "uart_frames.h"

namespace owsim {

// The rate the chip comes up at, and the one its calibration byte must use.
constexpr std::uint32_t kDs2480bPowerUpBaud = 9600;

// One byte the chip sends the host, and when it has gone out.
struct ChipResponse {
  std::uint8_t value;
  std::uint64_t dueUs;
};

// The chip's commands by kind, and what happened to the bytes it took.
struct Ds2480bStats {
  std::uint64_t bytes = 0;          // bytes the host wrote while the chip had power
  std::uint64_t misframed = 0;      // of them, sent at a rate other than the chip's
  std::uint64_t breaks = 0;         // master resets: start polarity at the stop bit
  std::uint64_t calibrations = 0;
  std::uint64_t modeSwitches = 0;   // to data mode and back
  std::uint64_t resets = 0;         // 1-Wire reset commands
  std::uint64_t bitCommands = 0;    // single-bit commands
  std::uint64_t dataBytes = 0;      // bytes sent as eight time slots in data mode
  std::uint64_t searchBytes = 0;    // bytes through the search accelerator
  std::uint64_t searchSteps = 0;    // their 16-byte passes over the 64 bits of a code
  std::uint64_t configWrites = 0;   // configuration commands that set a parameter
  std::uint64_t configReads = 0;    // and that read one back
  std::uint64_t strongPullUps = 0;  // strong pull-ups to 5 V that began
  std::uint64_t pullUpsArmed = 0;   // pulse commands that armed one after every data byte
  std::uint64_t programPulses = 0;  // 12 V programming pulses asked for
  std::uint64_t ignored = 0;        // bytes that were no command, or swallowed uncalibrated
  std::uint64_t overruns = 0;       // bytes lost: they came while another waited for the busy chip
};

class Ds2480b {
 public:
  // The chip drives `bus`, and from now on only its strong pull-up powers
  // the bus's parasite parts. It starts without power.
  explicit Ds2480b(BusModel& bus);

  // The port's supply. On: a power-on reset at nowUs (command mode, 9600 bps,
  // waiting for its calibration byte). Off: whatever runs stops, and the chip
  // takes nothing until it is on again.
  void PowerUp(std::uint64_t nowUs);
  void PowerDown(std::uint64_t nowUs);
  bool Powered() const { return state_ != State::Unpowered; }

  // A byte the host wrote at hostBaud, reaching the chip at nowUs: what the
  // chip does with it, and the responses it sends, appended to `out` in the
  // order they go out.
  void Receive(std::uint8_t sent, std::uint32_t hostBaud, std::uint64_t nowUs, std::vector<ChipResponse>* out);

  // The rate the chip reads and writes at now.
  std::uint32_t Baud() const;
  bool Calibrated() const { return state_ != State::Unpowered && state_ != State::Calibrating; }
  bool InDataMode() const { return state_ == State::Data || state_ == State::DataEscape; }
  bool SearchAccelerator() const { return searchOn_; }
  // A strong pull-up of infinite duration that waits for the next byte.
  bool PullingUp() const { return pulse_.has_value(); }
  // When the chip is done with everything it was given.
  std::uint64_t FreeUs() const { return freeUs_; }
  const Ds2480bStats& Stats() const { return stats_; }

 private:
  enum class State { Unpowered, Calibrating, Command, Data, DataEscape };
  // A pulse of infinite duration under way: the strong pull-up, or the
  // programming pulse that finds no voltage; the response it owes, if any.
  struct PendingPulse {
    std::uint64_t fromUs;
    bool strong;
    std::optional<std::uint8_t> response;
  };
  struct Timing;

  void MasterReset(std::uint64_t atUs);
  void TakeFrame(const UartFrame& frame, bool atPowerUpRate, std::vector<ChipResponse>* out);
  void EndPulse(std::uint64_t atUs, std::vector<ChipResponse>* out);
  void Command(std::uint8_t command, std::vector<ChipResponse>* out);
  void Configure(std::uint8_t command, std::vector<ChipResponse>* out);
  void SingleBit(std::uint8_t command, std::vector<ChipResponse>* out);
  void SearchControl(std::uint8_t command);
  void ResetCommand(std::uint8_t command, std::vector<ChipResponse>* out);
  void ModeOrPulse(std::uint8_t command, std::vector<ChipResponse>* out);
  void DataByte(std::uint8_t byte, std::vector<ChipResponse>* out);
  void SearchByte(std::uint8_t byte, std::vector<ChipResponse>* out);
  // A pulse from fromUs for the value code's time (or until the next byte):
  // strong is the 5 V pull-up; the response, if any, goes out at its end.
  void StartPulse(std::uint64_t fromUs, std::optional<std::uint64_t> durationUs, bool strong,
             std::optional<std::uint8_t> response, std::vector<ChipResponse>* out);
  std::optional<std::uint64_t> StrongPullUpUs() const;
  std::optional<std::uint64_t> ProgramPulseUs() const;
  bool Slot(bool bit);  // one time slot at the current speed; true: the line read 1
  Timing Speed() const;

  BusModel& bus_;
  State state_ = State::Unpowered;
  std::array<std::uint8_t, 8> parameters_{};  // value codes by parameter code 1..7
  unsigned speed_ = 0;      // the SS bits of the last communication command
  bool searchOn_ = false;
  bool armed_ = false;      // a strong pull-up after every data byte
  std::optional<PendingPulse> pulse_;
  std::uint64_t freeUs_ = 0;
  std::uint64_t rxFreeUs_ = 0;  // when the last frame from the host has come in
  std::uint64_t waitingUntilUs_ = 0;  // when the chip took up the last byte it kept
  unsigned searchBytes_ = 0;  // since the accelerator went on
  Ds2480bStats stats_;
};

}  // namespace owsim

#endif
