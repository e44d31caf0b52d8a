// owsim's parsers over any text, and its bus model and echo queue over any
// bytes at any line speed, with devices attached as the simulator would
// attach them.
//
// Input, front to back:
//   text:    a length byte and the text. The whole text, and each of its lines,
//            go through ParseNumber, ParseDeviceSpec, ParseControlLine,
//            ParseSpikes and ParseBrownOut; a device description, control line
//            or brown-out order accepted is applied to the bus, a timing line
//            or spike schedule to the queue.
//   devices: a count byte (0..3), then per device a kind byte (an index into
//            the parts), 6 serial bytes, a temperature byte (0..255 over
//            -55..125) and a byte whose bit 0 keeps the data sheet's conversion
//            times (else conversions end at once) and bit 1 powers the device
//            from the line
//   echoes:  per byte sent (at most kMaxBytes) a speed byte (an index into
//            kBauds, or 0xFF: a 32-bit rate follows), the byte, and a time
//            byte (tens of microseconds since the last; 0xFF: a 32-bit count follows).
//            Each echo goes into a small echo queue (held for its frame time
//            too when the time byte is odd), which is taken at each byte's time.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bus_model.h"
#include "echo_queue.h"
#include "crc8_bitwise.h"
#include "fuzz_input.h"
#include "sim_config.h"

namespace {

using fuzz::FuzzInput;
using owsim::BusModel;
using owsim::ControlCommand;
using owsim::DeviceKind;
using owsim::DeviceSpec;
using owsim::EchoQueue;
using owsim::RomCode;

constexpr int kMaxBytes = 512;
constexpr int kMaxDevices = 3;
constexpr std::size_t kQueueCapacity = 64;  // small, so that inputs reach overruns; above a USB packet
constexpr std::uint32_t kBauds[] = {9600, 115200, 9600, 115200, 0, 1, 300, 57600, 230400, 4000000, 0xFFFFFFFFu};
constexpr std::size_t kBaudCount = sizeof kBauds / sizeof kBauds[0];

void CheckRom(const RomCode& rom, const char* what) {
  FUZZ_CHECK(testsupport::Crc8(rom.data(), 8) == 0, "%s accepted a code whose CRC fails", what);
}

void CheckDevice(const DeviceSpec& device, const char* what) {
  FUZZ_CHECK(static_cast<std::size_t>(device.kind) < owsim::kDeviceKinds, "%s: unknown kind", what);
  const owsim::Part& part = owsim::PartOf(device.kind);
  FUZZ_CHECK(std::isfinite(device.celsius) && device.celsius >= part.minCelsius && device.celsius <= part.maxCelsius,
             "%s accepted %.17g degrees for a %s", what, device.celsius, part.name);
  FUZZ_CHECK(device.options.address <= 15, "%s accepted address %u", what, device.options.address);
  FUZZ_CHECK(std::isfinite(device.options.coldJunction) && device.options.coldJunction >= -40.0 &&
                 device.options.coldJunction <= 125.0,
             "%s accepted a cold junction at %.17g degrees", what, device.options.coldJunction);
  if (device.rom) {
    CheckRom(*device.rom, what);
    FUZZ_CHECK(owsim::RomFitsPart(*device.rom, device.kind), "%s accepted %s for a %s", what,
               owsim::RomToString(*device.rom).c_str(), part.name);
  }
}

void AttachDevice(BusModel& bus, const DeviceSpec& device) {
  if (bus.Devices().size() >= 8) return;
  const auto index = static_cast<unsigned>(bus.Devices().size());
  const RomCode rom = device.rom ? *device.rom : owsim::DefaultRomCode(device.kind, index);
  CheckRom(rom, "DefaultRomCode");
  FUZZ_CHECK(owsim::RomFitsPart(rom, device.kind), "the default code %s does not fit a %s",
             owsim::RomToString(rom).c_str(), owsim::KindName(device.kind));
  bus.Attach(device.kind, rom, device.celsius, device.options).SetConversionScale(0);
}

// What owsim does with a control line, as far as the bus and the queue are
// concerned. The text is applied before the first byte, at time 0.
void Apply(BusModel& bus, EchoQueue& queue, const ControlCommand& command) {
  switch (command.kind) {
    case ControlCommand::Set:
      if (command.rom) {
        if (owsim::Thermometer* t = bus.Find(*command.rom)) t->SetTemperature(command.celsius);
      } else if (!bus.Devices().empty()) {
        auto* first = dynamic_cast<owsim::Thermometer*>(bus.Devices().front().get());
        if (first != nullptr) first->SetTemperature(command.celsius);
      }
      break;
    case ControlCommand::Attach: AttachDevice(bus, command.device); break;
    case ControlCommand::Detach: bus.Detach(*command.rom); break;
    case ControlCommand::DetachAll:
      while (!bus.Devices().empty()) {
        const RomCode rom = bus.Devices().front()->Rom();  // a copy: the device goes
        bus.Detach(rom);
      }
      break;
    case ControlCommand::Short: bus.SetShorted(command.on); break;
    case ControlCommand::Latency: queue.SetLatencyMs(command.latencyMs); break;
    case ControlCommand::Stall: queue.Stall(command.latencyMs, command.stallDurationMs, 0); break;
    case ControlCommand::UsbFrame: queue.SetUsbFrameMs(command.usbFrameMs); break;
    case ControlCommand::BrownOut: bus.BrownOut(command.rom, command.brownOuts, command.ending); break;
    default: break;
  }
}

void ParseAll(const std::string& text, BusModel& bus, EchoQueue& queue) {
  if (const auto number = owsim::ParseNumber(text)) {
    FUZZ_CHECK(std::isfinite(*number), "ParseNumber gave %g", *number);
    FUZZ_CHECK(!text.empty() && text.find('\0') == std::string::npos, "ParseNumber took a text with a NUL");
    // Plain decimal: a sign, digits, and a fraction after a point, nothing else.
    const std::size_t sign = text[0] == '-' || text[0] == '+' ? 1 : 0;
    const std::size_t point = text.find('.');
    FUZZ_CHECK(text.find_first_not_of("0123456789.", sign) == std::string::npos &&
                   std::count(text.begin(), text.end(), '.') <= 1 && text.size() > sign && point != sign &&
                   point != text.size() - 1,
               "ParseNumber took '%s'", text.c_str());
  }

  DeviceSpec device;
  if (owsim::ParseDeviceSpec(text, &device).empty()) {
    CheckDevice(device, "ParseDeviceSpec");
    AttachDevice(bus, device);
  }

  ControlCommand command;
  if (owsim::ParseControlLine(text, &command).empty()) {
    switch (command.kind) {
      case ControlCommand::Set:
        // The widest range of any part: the device's own is checked when the line is obeyed.
        FUZZ_CHECK(std::isfinite(command.celsius) && command.celsius >= -270.0 && command.celsius <= 1768.0,
                   "set accepted %.17g degrees", command.celsius);
        if (command.rom) CheckRom(*command.rom, "set");
        break;
      case ControlCommand::Attach: CheckDevice(command.device, "attach"); break;
      case ControlCommand::Detach:
        FUZZ_CHECK(command.rom.has_value(), "detach without a code");
        CheckRom(*command.rom, "detach");
        break;
      case ControlCommand::Latency:
        FUZZ_CHECK(command.latencyMs <= 10000, "latency accepted %u ms", command.latencyMs);
        break;
      case ControlCommand::Stall:
        FUZZ_CHECK(command.latencyMs <= owsim::kMaxLatencyMs && command.stallDurationMs <= owsim::kMaxDurationMs,
                   "stall accepted %u ms for %u ms", command.latencyMs, command.stallDurationMs);
        break;
      case ControlCommand::UsbFrame:
        FUZZ_CHECK(command.usbFrameMs <= owsim::kMaxLatencyMs, "usb-frame accepted %u ms", command.usbFrameMs);
        break;
      case ControlCommand::BrownOut:
        FUZZ_CHECK(command.brownOuts <= owsim::kMaxBrownOuts, "brownout accepted %u conversions", command.brownOuts);
        if (command.rom) CheckRom(*command.rom, "brownout");
        break;
      default: break;
    }
    Apply(bus, queue, command);
  }

  owsim::SpikeSchedule spikes;
  if (owsim::ParseSpikes(text, &spikes).empty()) {
    FUZZ_CHECK(spikes.latencyMs <= owsim::kMaxLatencyMs && spikes.durationMs >= 1 &&
                   spikes.durationMs <= spikes.periodMs && spikes.periodMs <= owsim::kMaxDurationMs,
               "spikes accepted %u:%u:%u", spikes.latencyMs, spikes.durationMs, spikes.periodMs);
    queue.SetSpikes(spikes, 0);
  }

  std::optional<RomCode> brownOutRom;
  unsigned brownOuts = 0;
  owsim::BrownOutEnding ending = owsim::BrownOutEnding::PowerUp;
  if (owsim::ParseBrownOut(text, &brownOutRom, &brownOuts, &ending).empty()) {
    FUZZ_CHECK(brownOuts <= owsim::kMaxBrownOuts, "--brownout accepted %u conversions", brownOuts);
    if (brownOutRom) CheckRom(*brownOutRom, "--brownout");
    bus.BrownOut(brownOutRom, brownOuts, ending);
  }
}

// The echo queue, against a plain list of what went in: the echoes come out
// in the order they went in, none invented or repeated, none before its
// latency, nothing left due after a take, and a full queue refuses exactly
// what would pass its bound.
class QueueCheck {
 public:
  explicit QueueCheck(EchoQueue& queue) : queue_(queue) {}

  void Push(std::uint8_t echo, std::uint64_t nowUs, std::uint64_t frameUs) {
    const std::size_t before = queue_.Size();
    const std::uint64_t earliestUs = nowUs + std::uint64_t{queue_.LatencyMsAt(nowUs)} * 1000;
    const bool taken = queue_.Push(echo, nowUs, frameUs);
    FUZZ_CHECK(taken == (before < kQueueCapacity), "a queue of %zu refused=%d", before, !taken);
    if (taken) {
      expected_.push_back({echo, earliestUs});
    } else {
      ++refused_;
    }
    FUZZ_CHECK(queue_.Overruns() == refused_, "%llu overruns counted, %llu refused",
               static_cast<unsigned long long>(queue_.Overruns()), static_cast<unsigned long long>(refused_));
  }

  void Take(std::uint64_t nowUs) {
    got_.clear();
    queue_.Take(nowUs, &got_);
    for (std::uint8_t echo : got_) {
      FUZZ_CHECK(!expected_.empty(), "echo 0x%02X from an empty queue", echo);
      FUZZ_CHECK(echo == expected_.front().echo, "echo 0x%02X out of order (0x%02X was next)", echo,
                 expected_.front().echo);
      FUZZ_CHECK(expected_.front().earliestUs <= nowUs, "an echo due at %llu us came at %llu us",
                 static_cast<unsigned long long>(expected_.front().earliestUs),
                 static_cast<unsigned long long>(nowUs));
      expected_.pop_front();
    }
    FUZZ_CHECK(queue_.Size() == expected_.size(), "the queue holds %zu, %zu went in and did not come out",
               queue_.Size(), expected_.size());
    const auto next = queue_.NextDueUs();
    FUZZ_CHECK(next.has_value() == !expected_.empty(), "a next time with %zu waiting", expected_.size());
    FUZZ_CHECK(!next || *next > nowUs, "something still due at %llu us after a take then",
               static_cast<unsigned long long>(nowUs));
  }

  bool Empty() const { return expected_.empty(); }

 private:
  struct Expected {
    std::uint8_t echo;
    std::uint64_t earliestUs;
  };
  EchoQueue& queue_;
  std::deque<Expected> expected_;
  std::uint64_t refused_ = 0;
  std::vector<std::uint8_t> got_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  BusModel bus;
  EchoQueue queue(kQueueCapacity);
  QueueCheck check(queue);

  const std::string text = in.Text();
  ParseAll(text, bus, queue);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) ParseAll(line, bus, queue);

  const int devices = in.Byte() % (kMaxDevices + 1);
  for (int i = 0; i < devices; ++i) {
    const auto kind = static_cast<DeviceKind>(in.Byte() % owsim::kDeviceKinds);
    std::uint64_t serial = 0;
    for (int k = 0; k < 6; ++k) serial |= std::uint64_t{in.Byte()} << (8 * k);
    const double celsius = -55.0 + in.Byte() * (180.0 / 255.0);
    const std::uint8_t timing = in.Byte();
    owsim::DeviceOptions options;
    options.parasite = (timing & 2) != 0;
    bus.Attach(kind, owsim::MakeRomCode(owsim::PartOf(kind).family, serial), celsius, options)
        .SetConversionScale(timing & 1);
  }

  std::uint64_t nowUs = 0;
  for (int n = 0; n < kMaxBytes && !in.Empty(); ++n) {
    const std::uint8_t speed = in.Byte();
    const std::uint32_t baud = speed == 0xFF ? in.U32() : kBauds[speed % kBaudCount];
    const std::uint8_t sent = in.Byte();
    const std::uint8_t step = in.Byte();
    nowUs += step == 0xFF ? in.U32() : step * 10u;

    const std::uint8_t echo = bus.Echo(baud, sent, nowUs);
    check.Take(nowUs);
    check.Push(echo, nowUs, (step & 1) != 0 && baud != 0 ? 10'000'000u / baud : 0);
    const bool heldLow = std::any_of(bus.Devices().begin(), bus.Devices().end(),
                                     [](const auto& d) { return d->HoldsLineLow(); });
    if (bus.Shorted() || heldLow || baud == 0) {
      FUZZ_CHECK(echo == 0, "a line held low echoed 0x%02X", echo);
    } else {
      // Devices can only pull the line low: a 1 in the echo was a 1 sent.
      FUZZ_CHECK((echo & ~sent) == 0, "0x%02X sent at %u baud echoed 0x%02X", sent, baud, echo);
      if (bus.Devices().empty()) {
        FUZZ_CHECK(echo == sent, "an empty line echoed 0x%02X for 0x%02X", echo, sent);
      }
    }
  }
  // Far enough on for every latency, stall, frame and packet timer: all out.
  check.Take(nowUs + 1'000'000'000'000ull);
  FUZZ_CHECK(check.Empty(), "echoes left in the queue for good");
  return 0;
}
