// owsim's parsers over any text, and its bus model over any bytes at any
// line speed, with devices attached as the simulator would attach them.
//
// Input, front to back:
//   text:    a length byte and the text. The whole text, and each of its lines,
//            go through ParseNumber, ParseDeviceSpec and ParseControlLine; a
//            device description or control line accepted is applied to the bus.
//   devices: a count byte (0..3), then per device a kind byte, 6 serial bytes,
//            a temperature byte (0..255 over -55..125) and a byte whose bit 0
//            keeps the data sheet's conversion times (else conversions end at once)
//   echoes:  per byte sent (at most kMaxBytes) a speed byte (an index into
//            kBauds, or 0xFF: a 32-bit rate follows), the byte, and a time
//            byte (tens of microseconds since the last; 0xFF: a 32-bit count follows)
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "bus_model.h"
#include "fuzz_input.h"
#include "sim_config.h"

namespace {

using fuzz::FuzzInput;
using owsim::BusModel;
using owsim::ControlCommand;
using owsim::DeviceKind;
using owsim::DeviceSpec;
using owsim::RomCode;

constexpr int kMaxBytes = 512;
constexpr int kMaxDevices = 3;
constexpr std::uint32_t kBauds[] = {9600, 115200, 9600, 115200, 0, 1, 300, 57600, 230400, 4000000, 0xFFFFFFFFu};
constexpr std::size_t kBaudCount = sizeof kBauds / sizeof kBauds[0];

void CheckRom(const RomCode& rom, const char* what) {
  FUZZ_CHECK(fuzz::CheckCrc8(rom.data(), 8) == 0, "%s accepted a code whose CRC fails", what);
}

void CheckDevice(const DeviceSpec& device, const char* what) {
  FUZZ_CHECK(device.kind == DeviceKind::DS18B20 || device.kind == DeviceKind::DS18S20, "%s: unknown kind", what);
  FUZZ_CHECK(std::isfinite(device.celsius) && device.celsius >= -55.0 && device.celsius <= 125.0,
             "%s accepted %.17g degrees", what, device.celsius);
  if (device.rom) {
    CheckRom(*device.rom, what);
    const std::uint8_t family = device.kind == DeviceKind::DS18B20 ? owsim::kFamilyDS18B20 : owsim::kFamilyDS18S20;
    FUZZ_CHECK((*device.rom)[0] == family, "%s accepted family 0x%02X for its kind", what, (*device.rom)[0]);
  }
}

void AttachDevice(BusModel& bus, const DeviceSpec& device) {
  if (bus.Devices().size() >= 8) return;
  const auto index = static_cast<unsigned>(bus.Devices().size());
  const RomCode rom = device.rom ? *device.rom : owsim::DefaultRomCode(device.kind, index);
  bus.Attach(device.kind, rom, device.celsius).SetConversionScale(0);
}

// What owsim does with a control line, as far as the bus is concerned.
void Apply(BusModel& bus, const ControlCommand& command) {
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
    default: break;
  }
}

void ParseAll(const std::string& text, BusModel& bus) {
  if (const auto number = owsim::ParseNumber(text)) {
    FUZZ_CHECK(std::isfinite(*number), "ParseNumber gave %g", *number);
    FUZZ_CHECK(!text.empty() && text.find('\0') == std::string::npos, "ParseNumber took a text with a NUL");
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
        FUZZ_CHECK(std::isfinite(command.celsius) && command.celsius >= -55.0 && command.celsius <= 125.0,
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
      default: break;
    }
    Apply(bus, command);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  BusModel bus;

  const std::string text = in.Text();
  ParseAll(text, bus);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) ParseAll(line, bus);

  const int devices = in.Byte() % (kMaxDevices + 1);
  for (int i = 0; i < devices; ++i) {
    const bool s20 = (in.Byte() & 1) != 0;
    std::uint64_t serial = 0;
    for (int k = 0; k < 6; ++k) serial |= std::uint64_t{in.Byte()} << (8 * k);
    const double celsius = -55.0 + in.Byte() * (180.0 / 255.0);
    const auto kind = s20 ? DeviceKind::DS18S20 : DeviceKind::DS18B20;
    bus.Attach(kind, owsim::MakeRomCode(s20 ? owsim::kFamilyDS18S20 : owsim::kFamilyDS18B20, serial), celsius)
        .SetConversionScale(in.Byte() & 1);
  }

  std::uint64_t nowUs = 0;
  for (int n = 0; n < kMaxBytes && !in.Empty(); ++n) {
    const std::uint8_t speed = in.Byte();
    const std::uint32_t baud = speed == 0xFF ? in.U32() : kBauds[speed % kBaudCount];
    const std::uint8_t sent = in.Byte();
    const std::uint8_t step = in.Byte();
    nowUs += step == 0xFF ? in.U32() : step * 10u;

    const std::uint8_t echo = bus.Echo(baud, sent, nowUs);
    if (bus.Shorted() || baud == 0) {
      FUZZ_CHECK(echo == 0, "a line held low echoed 0x%02X", echo);
    } else {
      // Devices can only pull the line low: a 1 in the echo was a 1 sent.
      FUZZ_CHECK((echo & ~sent) == 0, "0x%02X sent at %u baud echoed 0x%02X", sent, baud, echo);
      if (bus.Devices().empty()) {
        FUZZ_CHECK(echo == sent, "an empty line echoed 0x%02X for 0x%02X", echo, sent);
      }
    }
  }
  return 0;
}
