#include "doctor.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "bus_ops.h"
#include "ds18b20_origin.h"
#include "ds18x20.h"
#include "exit_codes.h"
#include "families.h"
#include "names.h"
#include "open_failure.h"
#include "open_failure_message.h"
#include "thermometer_bus.h"

namespace owtool {
namespace {

const char kIndent[] = "    ";

std::string Hex(std::uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

enum class Verdict { Ok, Note, Problem };

struct Finding {
  Verdict verdict = Verdict::Ok;
  std::string sentence;
  std::vector<std::string> advice;  // one line each, shown indented
  ExitCode status = ExitOk;         // what a problem stands for
};

Finding Ok(std::string sentence, std::vector<std::string> advice = {}) {
  return {Verdict::Ok, std::move(sentence), std::move(advice), ExitOk};
}

Finding Note(std::string sentence, std::vector<std::string> advice = {}) {
  return {Verdict::Note, std::move(sentence), std::move(advice), ExitOk};
}

Finding Problem(ExitCode status, std::string sentence, std::vector<std::string> advice = {}) {
  return {Verdict::Problem, std::move(sentence), std::move(advice), status};
}

// Writes the findings as they come, so that a person watching a slow port
// sees how far the checks got, and keeps the status of the first problem.
class FindingsOut {
 public:
  explicit FindingsOut(std::ostream& out) : out_(out) {}

  void Add(const Finding& finding) {
    static const char* const kLabels[] = {"ok: ", "note: ", "problem: "};
    out_ << kLabels[static_cast<int>(finding.verdict)] << finding.sentence << "\n";
    for (const std::string& line : finding.advice) out_ << kIndent << line << "\n";
    out_.flush();
    if (finding.verdict == Verdict::Problem && status_ == ExitOk) status_ = finding.status;
  }

  bool AnyProblem() const { return status_ != ExitOk; }
  ExitCode Status() const { return status_; }

 private:
  std::ostream& out_;
  ExitCode status_ = ExitOk;
};

// ---- The port opens --------------------------------------------------------

std::vector<std::string> CandidateAdvice(PortInspector& inspector) {
  const std::vector<std::string> ports = inspector.CandidatePorts();
  if (ports.empty()) {
    return {"no serial port exists: is the adapter plugged in? (dmesg shows what the system made of it)"};
  }
  std::vector<std::string> advice = {"these serial ports exist:"};
  for (const std::string& port : ports) advice.push_back("  " + port);
  return advice;
}

Finding NoPermission(const std::string& port, const std::string& realPath, PortInspector& inspector) {
  const std::optional<PortGroup> group = inspector.Group(realPath);
  const std::string sentence = "no permission to open the port " + port;
  if (!group) return Problem(ExitPortOpen, sentence, {"ls -l " + realPath + " shows who may use it"});
  const std::string owner = "the port belongs to the group " + group->name;
  if (group->activeNow) {
    return Problem(ExitPortOpen, sentence,
                   {owner + " and you are in it, yet the port refuses: its mode leaves the group out",
                    "ls -l " + realPath + " shows who may use it"});
  }
  if (group->listedForUser) {
    // usermod changes the user database, not the groups of a login that is running.
    return Problem(ExitPortOpen, sentence,
                   {owner + "; you were added to it, but this login started before that",
                    "fix: log out and in again (or start a shell in the group: newgrp " + group->name + ")"});
  }
  return Problem(
      ExitPortOpen, sentence,
      {owner + " and you are not in it", "fix: sudo usermod -aG " + group->name + " $USER, then log out and in again"});
}

Finding BusyPort(const std::string& port, const std::string& realPath, PortInspector& inspector) {
  std::vector<std::string> advice;
  for (const PortHolder& holder : inspector.Holders(realPath)) {
    advice.push_back("held by PID " + std::to_string(holder.pid) +
                     (holder.command.empty() ? "" : " (" + holder.command + ")"));
  }
  const bool holderNamed = !advice.empty();
  if (const std::optional<PortLockFile> lock = inspector.LockFile(realPath)) {
    if (lock->pid == 0) {
      advice.push_back("the lock file " + lock->path + " names no process");
    } else if (!lock->alive) {
      advice.push_back("the lock file " + lock->path + " names PID " + std::to_string(lock->pid) +
                       ", which no longer runs: the lock is stale, remove it");
    } else {
      advice.push_back("the lock file " + lock->path + " names PID " + std::to_string(lock->pid));
    }
  }
  if (!holderNamed) {
    advice.push_back("the system names no process that holds it (run as root to see other users' processes)");
  }
  advice.push_back("fix: end that program, or wait until it lets go of the port");
  return Problem(ExitPortOpen, "the port " + port + " is held by another program", std::move(advice));
}

// Names that are terminals but never an adapter's port: the one that stands
// for whoever opens it, the system console, and the virtual consoles (tty0
// for the one in front, tty1 to tty63). Bytes written there go to a screen.
enum class NoPortKind { None, OwnTerminal, Console };

NoPortKind NoPortOf(const std::string& realPath) {
  if (realPath == "/dev/tty") return NoPortKind::OwnTerminal;
  if (realPath == "/dev/console") return NoPortKind::Console;
  const std::string virtualConsole = "/dev/tty";
  if (realPath.size() > virtualConsole.size() && realPath.size() <= virtualConsole.size() + 2 &&
      realPath.compare(0, virtualConsole.size(), virtualConsole) == 0 &&
      std::all_of(realPath.begin() + static_cast<std::ptrdiff_t>(virtualConsole.size()), realPath.end(),
                  [](char c) { return c >= '0' && c <= '9'; })) {
    return NoPortKind::Console;
  }
  return NoPortKind::None;
}

Finding NoPort(const std::string& port, NoPortKind kind, PortInspector& inspector) {
  std::vector<std::string> advice = {"name the adapter's own port"};
  const std::vector<std::string> candidates = CandidateAdvice(inspector);
  advice.insert(advice.end(), candidates.begin(), candidates.end());
  const char* what = kind == NoPortKind::OwnTerminal
                         ? " is no serial port of its own: it stands for the terminal of the program that opens it"
                         : " is no serial port for an adapter: it is a console of the system, whose bytes go to a "
                           "screen";
  return Problem(ExitPortOpen, port + what, std::move(advice));
}

// The system found no device under a name that is there: an adapter pulled
// out can leave its name behind, and a serial port's name can stand for
// hardware this machine lacks.
Finding NothingBehind(const std::string& port, PortInspector& inspector) {
  std::vector<std::string> advice = {"is the adapter plugged in? (dmesg shows what the system made of it)"};
  const std::vector<std::string> candidates = CandidateAdvice(inspector);
  if (candidates.size() > 1) advice.insert(advice.end(), candidates.begin(), candidates.end());
  return Problem(ExitPortOpen, "the port " + port + " is there, but no device answers behind it", std::move(advice));
}

// The finding for a port that would not open: the cause the system gave,
// who or what stands in the way, and what to do about it.
Finding OpenFailure(const std::string& port, std::int32_t driverError, int systemError, PortInspector& inspector) {
  if (driverError != ErrPortIo) return Problem(ExitPortOpen, OpenFailureMessage(port, driverError, systemError));
  switch (onewire::ClassifyOpenFailure(systemError)) {
    case onewire::OpenFailure::Missing:
      if (inspector.Exists(port)) return NothingBehind(port, inspector);
      return Problem(ExitPortOpen, "the port " + port + " does not exist", CandidateAdvice(inspector));
    case onewire::OpenFailure::Denied: return NoPermission(port, inspector.RealPath(port), inspector);
    case onewire::OpenFailure::Busy: return BusyPort(port, inspector.RealPath(port), inspector);
    case onewire::OpenFailure::NotSerial:
      return Problem(ExitPortOpen, port + " is no serial port", CandidateAdvice(inspector));
    case onewire::OpenFailure::Unknown:
    case onewire::OpenFailure::Other: break;
  }
  return Problem(ExitPortOpen, OpenFailureMessage(port, driverError, systemError));
}

// ---- The port keeps quiet -------------------------------------------------

// The bytes as text where they are printable ASCII, as \xNN elsewhere: a
// GPS receiver's "$GPGGA" or a console's "login:" tells a person at once
// what is on the port.
std::string Shown(const std::vector<std::uint8_t>& bytes) {
  constexpr std::size_t kShown = 32;
  std::string text;
  for (std::size_t i = 0; i < bytes.size() && i < kShown; ++i) {
    if (bytes[i] >= 0x20 && bytes[i] < 0x7F && bytes[i] != '\\') {
      text += static_cast<char>(bytes[i]);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", bytes[i]);
      text += escaped;
    }
  }
  return bytes.size() > kShown ? text + "..." : text;
}

std::string Bytes(std::size_t count, bool atLeast) {
  return (atLeast ? "at least " : "") + std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

Finding PortTalks(const PortTraffic& traffic, const std::string& port, const std::string& realPath,
                  PortInspector& inspector) {
  std::vector<std::string> advice = {"an adapter sends nothing unasked",
                                     "it sent " +
                                         Bytes(traffic.unasked.size(), traffic.unasked.size() >= kMostTrafficBytes) +
                                         " while nothing was sent to it: " + Shown(traffic.unasked)};
  const std::string device = realPath.substr(realPath.rfind('/') + 1);
  advice.push_back("a login console on it stops with: sudo systemctl stop serial-getty@" + device +
                   ".service (the kernel's own console is console=" + device + " on its command line)");
  advice.push_back("check that " + port + " is the adapter's port");
  const std::vector<std::string> candidates = CandidateAdvice(inspector);
  advice.insert(advice.end(), candidates.begin(), candidates.end());
  return Problem(ExitPortTalks,
                 "the port sends data of its own: another device is on this port, or a console is attached to it",
                 std::move(advice));
}

// ---- The echo and its round trip -------------------------------------------

// What the doctor says of each kind of adapter. Both answer every byte the
// driver sends within the same deadline, a passive adapter with its echo and
// a DS2480B with its response, so the round trips are judged alike and only
// the words differ.
struct AdapterWords {
  const char* kind;                         // the finding that names it
  const char* answers;                      // a first reset answered
  const char* noAnswer;                     // the problem when nothing comes back
  std::vector<std::string> noAnswerAdvice;  // PORT stands for the port's name
  const char* lateFirst;                    // the first reset answered after the deadline
  const char* noun;                         // "echoes", "responses"
  const char* one;                          // "echo", "response"
  const char* wireTime;                     // what a round trip costs on the wire alone
  std::vector<std::string> parasiteAdvice;
};

const AdapterWords kPassiveWords{
    "the adapter is a passive one: TX and RX tied to the data line",
    "the adapter echoes (the loop-back works)",
    "no echo from the adapter: nothing sent on the port comes back",
    {"the adapter ties TX and RX to the data line, so every byte sent must come back",
     "check that the adapter is plugged in and that PORT is its port",
     "a bare USB serial cable without the adapter echoes nothing"},
    "the adapter echoes, but too late: the reset's echo missed the driver's deadline",
    "echoes",
    "echo",
    "about 1 ms",
    {"a passive adapter has no strong pull-up: only the pull-up resistor feeds a parasite-powered sensor while "
     "it converts",
     "keep the line short and such sensors few (owtool converts them one at a time, with the line idle), or "
     "connect VDD to the supply"},
};

const AdapterWords kDs2480bWords{
    "the adapter is a DS2480B serial line driver",
    "the DS2480B answers its commands (the reset's response byte came back)",
    "no response from the DS2480B: its reset command got no answer as the chip gives one",
    {"check that the adapter is plugged in and that PORT is its port",
     "a passive adapter may be there: it echoes what it is sent, which no DS2480B answers",
     "for a passive adapter on this port, set WIRELINK_ADAPTER=passive (or owtool --adapter passive)"},
    "the DS2480B answers, but too late: the reset's response missed the driver's deadline",
    "responses",
    "response",
    "2 to 3 ms",
    {"the DS2480B's strong pull-up feeds them while they convert: owtool converts them all at once, and sends "
     "nothing until the slowest is done"},
};

const AdapterWords& WordsFor(onewire::Adapter adapter) {
  return adapter == onewire::Adapter::Ds2480b ? kDs2480bWords : kPassiveWords;
}

std::vector<std::string> ForPort(std::vector<std::string> lines, const std::string& port) {
  for (std::string& line : lines) {
    const std::size_t at = line.find("PORT");
    if (at != std::string::npos) line.replace(at, 4, port);
  }
  return lines;
}

struct TimedReset {
  bool presence = false;
  std::int32_t error = ErrNone;  // the driver's last error after a false result
  std::uint64_t us = 0;
};

// One reset and how long it took. A failed reset leaves its driver error in
// error (ErrNone when only the presence was missing).
TimedReset ResetAndTime(onewire::Bus& bus, onewire::Pacer& pacer) {
  TimedReset reset;
  const std::uint64_t start = pacer.NowUs();
  reset.presence = bus.Reset();
  reset.us = pacer.NowUs() - start;
  if (!reset.presence) reset.error = bus.TakeLastError();
  return reset;
}

// Tenths of a millisecond: "1.0 ms".
std::string Ms(std::uint64_t us) {
  const std::uint64_t tenths = (us + 50) / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " ms";
}

std::string DeadlineText() { return std::to_string(kDriverEchoDeadlineUs / 1000) + " ms"; }

std::vector<std::string> LatencyAdvice(const std::string& port, const std::optional<LatencyTimer>& timer) {
  std::vector<std::string> advice = {
      "a USB serial adapter holds received bytes back for its latency timer; FTDI adapters wait 16 ms by default"};
  if (timer) {
    advice.push_back("this adapter's latency timer is " + std::to_string(timer->ms) + " ms (" + timer->path + ")");
    advice.push_back("lower it: echo 1 | sudo tee " + timer->path);
    advice.push_back("or: setserial " + port + " low_latency");
  } else {
    advice.push_back("lower it: setserial " + port + " low_latency");
    advice.push_back(
        "or, for an FTDI adapter on ttyUSB0: echo 1 | sudo tee /sys/bus/usb-serial/devices/ttyUSB0/latency_timer");
  }
  return advice;
}

// The first reset tells whether anything answers at all: the driver runs its
// loop-back test when the reset's echo does not come.
Finding EchoFinding(const TimedReset& first, const std::string& port, const std::optional<LatencyTimer>& timer,
                    const AdapterWords& words) {
  switch (first.error) {
    case ErrNone: return Ok(words.answers);
    case ErrNoEcho: return Problem(ExitNoEcho, words.noAnswer, ForPort(words.noAnswerAdvice, port));
    default:
      break;
  }
  if (first.error == ErrPortIo && first.us >= kDriverEchoDeadlineUs) {
    // The loop-back test passed, or the error would read ErrNoEcho: the
    // adapter answers, only later than the driver waits.
    std::vector<std::string> advice = {"the driver waits " + DeadlineText() + " for each " + words.one};
    const std::vector<std::string> latency = LatencyAdvice(port, timer);
    advice.insert(advice.end(), latency.begin(), latency.end());
    return Problem(ExitSlowEcho, words.lateFirst, std::move(advice));
  }
  const onewire::BusFault fault = onewire::SlotFault(first.error, "the first reset failed");
  return Problem(ExitCodeOf(fault.kind), fault.message);
}

struct RoundTrips {
  std::uint64_t medianUs = 0;
  std::uint64_t maximumUs = 0;
  int presences = 0;
  int failures = 0;                  // resets that failed outright
  std::int32_t lastError = ErrNone;  // the error of the last one that did
};

RoundTrips TimeRoundTrips(onewire::Bus& bus, onewire::Pacer& pacer) {
  RoundTrips trips;
  std::vector<std::uint64_t> times;
  for (int i = 0; i < kRoundTrips; ++i) {
    const TimedReset reset = ResetAndTime(bus, pacer);
    times.push_back(reset.us);
    if (reset.presence) ++trips.presences;
    if (reset.error != ErrNone) {
      ++trips.failures;
      trips.lastError = reset.error;
    }
  }
  std::sort(times.begin(), times.end());
  trips.medianUs = (times[kRoundTrips / 2 - 1] + times[kRoundTrips / 2]) / 2;
  trips.maximumUs = times.back();
  return trips;
}

// An adapter that answers at once as a rule does not answer 50 ms late now
// and then: an answer that never came within the deadline was lost, not
// late. A late one comes from an adapter that holds its answers back as a
// rule.
bool AnswersLost(const RoundTrips& trips) {
  return trips.failures > 0 && trips.maximumUs >= kDriverEchoDeadlineUs && trips.medianUs < kSlowMedianUs;
}

Finding RoundTripFinding(const RoundTrips& trips, const std::string& port, const std::optional<LatencyTimer>& timer,
                         const AdapterWords& words) {
  const std::string noun = words.noun;
  const std::string numbers = "median " + Ms(trips.medianUs) + ", maximum " + Ms(trips.maximumUs) + " over " +
                              std::to_string(kRoundTrips) + " resets";
  const std::string failed = std::to_string(trips.failures) + " of " + std::to_string(kRoundTrips) + " resets failed";
  // Late as a rule, or late past the driver's deadline: reads fail. One echo
  // late within the deadline is no such verdict: a busy machine delays the
  // doctor's own clock reading by as much as an adapter would delay the echo,
  // and the driver judges the deadline by the echo's arrival.
  const bool lateAsARule = trips.medianUs >= kLateMaximumUs;
  const bool missedDeadline = trips.failures > 0 && trips.maximumUs >= kDriverEchoDeadlineUs;
  if (AnswersLost(trips)) {
    return Problem(ExitBusFailure,
                   failed + ": their " + noun + " were lost, not late: the adapter answers in " + Ms(trips.medianUs) +
                       " as a rule",
                   {"a lost " + std::string(words.one) +
                        " is noise on the line, a loose contact, or a cable or hub that drops bytes",
                    "reads that lose one fail and are tried again; many lost make readings go missing"});
  }
  if (lateAsARule || missedDeadline) {
    std::vector<std::string> advice = {"the driver waits " + DeadlineText() + " for each " + words.one +
                                       "; reads fail when one misses that"};
    if (trips.failures > 0) advice.push_back(failed);
    const std::vector<std::string> latency = LatencyAdvice(port, timer);
    advice.insert(advice.end(), latency.begin(), latency.end());
    return Problem(ExitSlowEcho, noun + " come back too late: " + numbers, std::move(advice));
  }
  if (trips.failures > 0) {
    // Fast failures are no late answers: the port or the adapter gave way.
    const onewire::BusFault fault = onewire::SlotFault(trips.lastError, failed);
    return Problem(ExitCodeOf(fault.kind), fault.message);
  }
  if (trips.maximumUs >= kLateMaximumUs) {
    std::vector<std::string> advice = {
        "the driver waits " + DeadlineText() + " for each " + words.one + "; reads fail when one misses that",
        "now and then one came back late: a busy machine, or a USB hub or adapter that held it back"};
    if (trips.medianUs >= kSlowMedianUs) {
      const std::vector<std::string> latency = LatencyAdvice(port, timer);
      advice.insert(advice.end(), latency.begin(), latency.end());
    }
    return Note(noun + " come back in time as a rule, but not always: " + numbers, std::move(advice));
  }
  if (trips.medianUs >= kSlowMedianUs) {
    return Note(noun + " come back slowly: " + numbers + " (" + words.wireTime + " is the wire time)",
                LatencyAdvice(port, timer));
  }
  return Ok(noun + " come back in time: " + numbers);
}

// ---- Presence and the idle line ----------------------------------------------

enum class LineLevel { High, HeldLow, Mixed, Failed };

struct LineProbe {
  LineLevel level = LineLevel::High;
  std::uint8_t byte = 0xFF;
  std::optional<onewire::BusFault> fault;
};

// Reads one byte straight after a reset. No command follows the reset, so no
// device may drive the line: every read slot should read 1. Failed, with the
// fault, when the reset or the read fails.
LineProbe ProbeLine(onewire::Bus& bus) {
  LineProbe probe;
  if (!bus.Reset()) {
    const std::int32_t error = bus.TakeLastError();
    if (error != ErrNone) {
      probe.level = LineLevel::Failed;
      probe.fault = onewire::SlotFault(error, "the reset before reading the idle line failed");
      return probe;
    }
  }
  if (!bus.Receive(&probe.byte)) {
    probe.level = LineLevel::Failed;
    probe.fault = onewire::SlotFault(bus.TakeLastError(), "reading the idle line failed");
    return probe;
  }
  probe.level = probe.byte == 0xFF ? LineLevel::High : probe.byte == 0x00 ? LineLevel::HeldLow : LineLevel::Mixed;
  return probe;
}

const char kNoiseAdvice[] = "noise on the line: a long or unshielded cable, a weak pull-up, or a loose contact";

// Presence is shown before the line, in the order the bus is used and the
// order in which the person met the trouble ("no device"). But a line held
// low also swallows every presence pulse, so the line is probed before
// presence is judged: when both fail, the missing presence is shown as a
// consequence and the short is the one problem, with its own status.
// Reporting "no device" as the problem would send the person to the
// sensor's wiring and power, when the fix is to find the short.
std::vector<Finding> PresenceAndLineFindings(int answered, int resets, const LineProbe& line) {
  std::vector<Finding> findings;
  if (answered == resets) {
    findings.push_back(Ok("a device answered the reset (a presence pulse)"));
  } else if (answered > 0) {
    findings.push_back(
        Note("a device answered only " + std::to_string(answered) + " of " + std::to_string(resets) + " resets",
             {"an answer that comes and goes is a loose contact, a long or unshielded cable, or a weak pull-up"}));
  } else if (line.level == LineLevel::HeldLow) {
    findings.push_back(Note("no device answered the reset; the line held low, below, explains that"));
  } else {
    findings.push_back(
        Problem(ExitNoDevice, "no device answered the reset",
                {"check the wiring: the sensor's data pin to the adapter's data line, its ground to the adapter's "
                 "ground",
                 "the data line needs a pull-up to the supply (often 4.7 kOhm); is the adapter's in place?",
                 "the sensor needs power: VDD to the supply, or to ground for parasite power"}));
  }

  switch (line.level) {
    case LineLevel::High:
      findings.push_back(Ok("the data line rests high (no short)"));
      break;
    case LineLevel::HeldLow:
      findings.push_back(
          Problem(ExitShorted,
                  "the data line is held low: a short between data and ground, or a device wired the wrong way round",
                  {"check each sensor's pins (GND, DQ, VDD) against its data sheet",
                   "unplug the devices one at a time: the line comes free when the one at fault is out"}));
      break;
    case LineLevel::Mixed:
      findings.push_back(
          Note("with no device talking, the idle line read " + Hex(line.byte) + " rather than 0xFF", {kNoiseAdvice}));
      break;
    case LineLevel::Failed:
      findings.push_back(Problem(ExitCodeOf(line.fault->kind), line.fault->message));
      break;
  }
  return findings;
}

// ---- The devices ---------------------------------------------------------------

// How often the doctor reads a scratchpad before it gives up on it.
constexpr int kScratchpadAttempts = 3;

const std::vector<std::string> kCloneAdvice = {
    "such parts often cannot run on parasite power, keep a fixed 12-bit resolution, power up reading another "
    "value than 85 degrees, or read further from the true temperature than the data sheet's 0.5 degrees",
    "where readings matter, use parts bought through an authorised distributor",
};

std::string DeviceLine(const onewire::RomCode& rom, const onewire::SensorNames& names) {
  const char* family = onewire::FamilyName(rom[0]);
  std::string line = onewire::RomText(rom) + "  " + (family != nullptr ? family : "unknown family " + Hex(rom[0]));
  if (const std::string* name = names.NameOf(rom)) line += "  \"" + *name + "\"";
  return line;
}

std::vector<Finding> DeviceFindings(const onewire::SearchOutcome& search, const onewire::SensorNames& names) {
  std::vector<Finding> findings;
  if (!search.devices.empty()) {
    const std::size_t count = search.devices.size();
    std::vector<std::string> lines;
    for (const onewire::RomCode& rom : search.devices) lines.push_back(DeviceLine(rom, names));
    findings.push_back(Ok(std::to_string(count) + (count == 1 ? " device" : " devices") + " found:", std::move(lines)));
  }
  for (const std::string& warning : search.warnings) findings.push_back(Note(warning));
  if (search.fault) {
    std::vector<std::string> advice;
    if (search.fault->kind == onewire::FaultKind::BusFailure && !search.fault->portFailed)
      advice.push_back(kNoiseAdvice);
    findings.push_back(Problem(ExitCodeOf(search.fault->kind), search.fault->message, std::move(advice)));
  }
  if (search.interrupted) findings.push_back(Note("the search was stopped before its end"));
  return findings;
}

// ---- The thermometers ---------------------------------------------------------

std::string SensorInWords(const onewire::RomCode& rom, const onewire::SensorNames& names) {
  std::string text = onewire::RomText(rom);
  if (const std::string* name = names.NameOf(rom)) text += " (\"" + *name + "\")";
  return text;
}

// The scratchpad as a part holds it, when a read passes its checks within
// the attempts a read gets.
std::optional<ds18x20::Scratchpad> CheckedScratchpad(onewire::Bus& bus, const onewire::RomCode& rom) {
  for (int attempt = 0; attempt < kScratchpadAttempts; ++attempt) {
    const thermometer::ScratchpadRead read = thermometer::ReadScratchpad(bus, rom);
    if (!read.fault && ds18x20::CheckScratchpad(read.pad) == ds18x20::Fault::None) return read.pad;
  }
  return std::nullopt;
}

// The signs of another maker a DS18B20 shows to datasheet commands: its ROM
// code; its reserved bytes; whether it takes a resolution written into its
// scratchpad (its own bytes are written back at once, with Write Scratchpad:
// a Recall from the EEPROM would undo a configure made without --save); and
// its byte 6 after a 12-bit conversion, made only when its power is known
// and judged only when it completed. Nothing reaches the EEPROM. Empty
// when it shows none, or could not be asked; *restoreFailed when its own
// bytes could not be written back.
std::vector<ds18x20::CloneSign> CloneSigns(onewire::Bus& bus, onewire::Pacer& pacer,
                                           const thermometer::ConversionTarget& target, bool powerKnown,
                                           bool* restoreFailed) {
  *restoreFailed = false;
  std::vector<ds18x20::CloneSign> signs = ds18x20::RomSigns(target.rom);
  const std::optional<ds18x20::Scratchpad> own = CheckedScratchpad(bus, target.rom);
  if (!own) return signs;
  const std::vector<std::uint8_t> ownBytes = {(*own)[2], (*own)[3], (*own)[4]};
  const bool twelveBits = ds18x20::ResolutionBits(ds18x20::Layout::Sixteenth, *own) == 12;
  // Another resolution than its own, so that a part that keeps its byte shows.
  const std::uint8_t probe = ds18x20::ConfigurationFor(twelveBits ? 11 : 12);
  if (!thermometer::WriteScratchpad(bus, target.rom, {ownBytes[0], ownBytes[1], probe})) {
    const std::optional<ds18x20::Scratchpad> written = CheckedScratchpad(bus, target.rom);
    if (written && (*written)[4] != probe) signs.push_back(ds18x20::CloneSign::ResolutionIgnored);
  }
  const bool restored = !thermometer::WriteScratchpad(bus, target.rom, ownBytes);
  const std::optional<ds18x20::Scratchpad> after = restored ? CheckedScratchpad(bus, target.rom) : std::nullopt;
  if (!after || (*after)[2] != ownBytes[0] || (*after)[3] != ownBytes[1] || (*after)[4] != ownBytes[2]) {
    *restoreFailed = true;
    return signs;
  }
  // Only a conversion seen to complete says anything of the maker: one that
  // lost its power (a parasite part fed as if powered) looks like a clone's.
  if (!powerKnown) return signs;
  const thermometer::ConversionRound round = thermometer::ConvertOne(bus, pacer, target);
  std::optional<ds18x20::Scratchpad> converted =
      round.fault || round.interrupted ? std::nullopt : CheckedScratchpad(bus, target.rom);
  if (converted && ds18x20::DecodeThermometer(target.rom[0], *converted, ds18x20::ReadingRules{},
                                              ds18x20::ConversionsSeen{true, false})
                           .fault != ds18x20::Fault::None) {
    converted.reset();
  }
  if (converted) {
    for (ds18x20::CloneSign sign : ds18x20::ScratchpadSigns(*converted, twelveBits)) {
      if (std::find(signs.begin(), signs.end(), sign) == signs.end()) signs.push_back(sign);
    }
  }
  return signs;
}

// Which thermometers are parasite-powered, and which DS18B20s are likely
// not Maxim's.
std::vector<Finding> ThermometerFindings(onewire::Bus& bus, onewire::Pacer& pacer,
                                         const std::vector<onewire::RomCode>& devices,
                                         const onewire::SensorNames& names, const AdapterWords& words) {
  std::vector<Finding> findings;
  std::vector<onewire::RomCode> thermometers;
  for (const onewire::RomCode& rom : devices) {
    if (ds18x20::LayoutOfFamily(rom[0])) thermometers.push_back(rom);
  }
  if (thermometers.empty()) return findings;

  std::set<onewire::RomCode> parasites;
  const std::optional<onewire::BusFault> powerFault = thermometer::FindParasites(bus, thermometers, &parasites);
  if (powerFault) {
    findings.push_back(Note("could not ask the sensors how they are powered: " + powerFault->message,
                            {kNoiseAdvice, "so no conversion is made to judge the parts' maker"}));
  } else if (!parasites.empty()) {
    std::vector<std::string> advice;
    for (const onewire::RomCode& rom : parasites) advice.push_back(SensorInWords(rom, names));
    advice.insert(advice.end(), words.parasiteAdvice.begin(), words.parasiteAdvice.end());
    const std::size_t count = parasites.size();
    findings.push_back(Note(std::to_string(count) + (count == 1 ? " sensor is" : " sensors are") +
                                " parasite-powered (two wires, VDD to ground):",
                            std::move(advice)));
  } else {
    findings.push_back(Ok("every sensor is powered from its own VDD pin"));
  }

  for (const onewire::RomCode& rom : thermometers) {
    if (rom[0] != ds18x20::kDS18B20Family) continue;
    const thermometer::ConversionTarget target{rom, ds18x20::ConversionTimeMs(ds18x20::Layout::Sixteenth, 12),
                                               parasites.count(rom) != 0};
    bool restoreFailed = false;
    const std::vector<ds18x20::CloneSign> signs = CloneSigns(bus, pacer, target, !powerFault, &restoreFailed);
    if (restoreFailed) {
      findings.push_back(Problem(ExitBusFailure,
                                 SensorInWords(rom, names) + ": its configuration could not be checked after a test "
                                                             "write; run owtool configure to set it again",
                                 {kNoiseAdvice}));
    }
    if (signs.empty()) continue;
    std::vector<std::string> advice;
    for (ds18x20::CloneSign sign : signs) advice.push_back(ds18x20::DescribeCloneSign(sign));
    advice.insert(advice.end(), kCloneAdvice.begin(), kCloneAdvice.end());
    findings.push_back(Note(SensorInWords(rom, names) + " is likely not a Maxim part:", std::move(advice)));
  }
  return findings;
}

// Runs the checks on the open port and returns at the first finding that
// makes the later ones meaningless.
void CheckOpenBus(const std::string& port, const std::string& realPath, const onewire::SensorNames& names,
                  onewire::Bus& bus, onewire::Pacer& pacer, PortInspector& inspector, FindingsOut& findings) {
  // Read once, while the port is open: the driver may have lowered the timer itself.
  const std::optional<LatencyTimer> timer = inspector.Latency(realPath);

  // The kind first: what an answer is, and what the line's power can do,
  // depend on it.
  const onewire::Adapter kind = bus.AdapterKind();
  const AdapterWords& words = WordsFor(kind);
  const int revision = bus.AdapterRevision();
  findings.Add(Ok(kind == onewire::Adapter::Ds2480b && revision > 0
                      ? std::string(words.kind) + " (chip revision " + std::to_string(revision) + ")"
                      : std::string(words.kind)));

  const TimedReset first = ResetAndTime(bus, pacer);
  findings.Add(EchoFinding(first, port, timer, words));
  if (first.error != ErrNone) return;

  const RoundTrips trips = TimeRoundTrips(bus, pacer);
  const Finding roundTrip = RoundTripFinding(trips, port, timer, words);
  findings.Add(roundTrip);
  // Late or lost echoes still let the bus be checked; resets that fail
  // outright do not.
  if (roundTrip.verdict == Verdict::Problem && roundTrip.status != ExitSlowEcho && !AnswersLost(trips)) return;

  const LineProbe line = ProbeLine(bus);
  const int answered = (first.presence ? 1 : 0) + trips.presences;
  bool stop = false;
  for (const Finding& finding : PresenceAndLineFindings(answered, kRoundTrips + 1, line)) {
    findings.Add(finding);
    stop = stop || finding.verdict == Verdict::Problem;
  }
  if (stop) return;

  const onewire::SearchOutcome search = onewire::SearchDevices(bus, pacer);
  for (const Finding& finding : DeviceFindings(search, names)) findings.Add(finding);
  if (search.fault || search.interrupted) return;
  for (const Finding& finding : ThermometerFindings(bus, pacer, search.devices, names, words)) findings.Add(finding);
}

}  // namespace

int RunDoctor(const std::string& port, const onewire::SensorNames& names, onewire::Bus& bus, onewire::Pacer& pacer,
              PortInspector& inspector, std::ostream& out) {
  FindingsOut findings(out);
  const std::string realPath = inspector.RealPath(port);
  // Never opened: the bytes of the checks would go to a terminal's screen.
  if (const NoPortKind kind = NoPortOf(realPath); kind != NoPortKind::None) {
    findings.Add(NoPort(port, kind, inspector));
    return findings.Status();
  }
  // Listened to before the driver has it: the driver cannot tell another
  // device's data from its echoes, and would report it as a slow adapter.
  // Nothing is sent: a DS2480B waiting for its calibration would take any
  // byte for it, and a calibrated one for a command.
  const std::optional<PortTraffic> traffic = inspector.Listen(port, kListenMs);
  int systemError = 0;
  if (!bus.Open(port.c_str(), &systemError)) {
    const std::int32_t driverError = bus.TakeLastError();
    findings.Add(OpenFailure(port, driverError, systemError, inspector));
    return findings.Status();
  }
  findings.Add(Ok("the port " + port + " opens" + (realPath != port ? " (it is " + realPath + ")" : "")));

  if (traffic && !traffic->unasked.empty()) {
    findings.Add(PortTalks(*traffic, port, realPath, inspector));
  } else {
    if (traffic) {
      findings.Add(Ok("the port keeps quiet until it is spoken to (nothing came in " +
                      std::to_string(kListenMs / 1000) + " s of listening)"));
    }
    CheckOpenBus(port, realPath, names, bus, pacer, inspector, findings);
  }
  // The driver takes in the echoes still owed before it closes.
  bus.Close();
  return findings.Status();
}

}  // namespace owtool
