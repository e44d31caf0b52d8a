// The probe at open, and the choice of master that follows from its answer.
#include "adapter_probe.h"

#include "ds2480b_master.h"
#include "passive_master.h"
#include "serial_link.h"

namespace wirelink {
namespace {

// Sends the probe on the port as the passive master left it (9600 baud, the
// echo deadline) and takes one byte within the deadline. The link's count of
// echoes owed is left as it was: the probe's answer is taken here. An answer
// counts only from a line that then stays quiet for one deadline: a chip
// answers the probe with one byte and a passive adapter echoes one, while the
// echoes a killed predecessor left on their way, or a device that talks on
// its own, keep coming (a run of 0xFF from write slots has the form of a
// reset response).
ProbeAnswer Probe(std::uint8_t* answerOut) {
  DriverState& d = Driver();
  SerialPort& serial = Serial();
  serial.PurgeInput(d.PortHandle);
  if (!serial.WriteByte(d.PortHandle, kProbeByte)) return ProbeAnswer::Failed;
  std::uint8_t& answer = *answerOut;
  switch (serial.ReadByte(d.PortHandle, &answer)) {
    case SerialRead::Byte: break;
    case SerialRead::TimedOut: return ProbeAnswer::Silent;
    case SerialRead::Failed: return ProbeAnswer::Failed;
  }
  std::uint8_t more = 0;
  switch (serial.ReadByte(d.PortHandle, &more)) {
    case SerialRead::TimedOut: return ProbeAnswerOf(answer);
    case SerialRead::Byte: return ProbeAnswer::Unsettled;
    case SerialRead::Failed: break;
  }
  return ProbeAnswer::Failed;
}

}  // namespace

ProbeAnswer ProbeAnswerOf(std::uint8_t answer) {
  // The two forms never meet: the probe holds 000 where a reset response
  // shows its revision, and an echo cannot set a bit.
  if (ChipResetResponseValid(answer)) return ProbeAnswer::Chip;
  if ((answer & static_cast<std::uint8_t>(~kProbeByte)) == 0) return ProbeAnswer::Passive;
  return ProbeAnswer::Unsettled;
}

BusMaster* StartDetectedMaster() {
  DriverState& d = Driver();
  BusMaster& passive = PassiveMaster();
  BusMaster& chip = Ds2480bMaster();
  // The passive master's start sends nothing: it sets the rate and the
  // deadline the probe needs, and leaves the link out of step, as it must be
  // for a passive adapter's first call.
  if (!passive.Start()) return nullptr;
  std::uint8_t answer = 0;
  switch (Probe(&answer)) {
    case ProbeAnswer::Passive:
      // The echo, and a line quiet for a deadline since: the link is in
      // step, and the first call waits for no quiet line.
      d.PortOutOfStep = false;
      d.PortEchoesOwed = 0;
      return &passive;
    case ProbeAnswer::Unsettled:
      // A noisy or unknown line, or one that keeps sending, is no chip to
      // restart with a break: the passive master's first call waits for the
      // line to go quiet, as after any open.
      return &passive;
    case ProbeAnswer::Chip:
      // Calibrated, at 9600 baud, in command mode: no break, no quiet wait.
      return Ds2480bStartAfterAnsweredProbe(answer) ? &chip : nullptr;
    case ProbeAnswer::Silent:
      // Possibly a chip waiting for its calibration, or at another rate.
      if (!Ds2480bStartAfterSilentProbe()) return nullptr;
      switch (Ds2480bLastStart()) {
        case ChipStart::Answered: return &chip;
        case ChipStart::Silent:
          // Nothing answered that either: the passive master serves, and its
          // first call reports the silence as on any port with nothing
          // behind. The line has been quiet for two deadlines: the link is
          // in step, and that call waits for no quiet line.
          if (!passive.Start()) return nullptr;
          d.PortOutOfStep = false;
          d.PortEchoesOwed = 0;
          return &passive;
        case ChipStart::Damaged: break;
      }
      // Something answered, but neither as a chip nor as an echo can.
      return passive.Start() ? &passive : nullptr;
    case ProbeAnswer::Failed: break;
  }
  d.LastError = ErrPortIo;
  return nullptr;
}

}  // namespace wirelink
