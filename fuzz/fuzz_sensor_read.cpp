// heatview's sensor reading: ReadTemperature through the driver's exports on
// a line whose echoes come from the input, or on a bus that hands over a
// scratchpad from the input as it is. Every call the routine makes is recorded,
// and the result is checked against the bytes it was actually given.
//
// Input, front to back:
//   path byte: bit 0 clear, the driver on the fake line:
//                device byte: bit 0 a sensor on the bus, bit 1 a DS18S20
//                8 bytes: its temperature (any double; mapped into -55..125)
//                reads byte: 1..4 readings in a row
//                the line, as ConfigureLine reads it
//              bit 0 set, a scripted bus, then per reading (at most kMaxScripted):
//                flags byte: bit 0 make the CRC byte valid, bit 1 no presence,
//                  bits 4..7 the byte read that fails (9 and above: none)
//                9 bytes: the scratchpad
#include <cmath>
#include <vector>

#include "bus_model.h"
#include "fake_serial_port.h"
#include "crc8_bitwise.h"
#include "fuzz_input.h"
#include "fuzz_line.h"
#include "core/reading.h"
#include "core/sensor_reading.h"
#include "wirelink.h"

namespace {

using fuzz::FuzzInput;
using heatview::NoReading;

constexpr int kMaxReads = 4;
constexpr int kMaxScripted = 16;
constexpr int kPadSize = heatview::ScratchpadSize;

// Whatever 16 bits the DS18B20 layout gives, in sixteenths of a degree.
constexpr double kB20Lowest = -2048.0;
constexpr double kB20Highest = 2047.9375;
// The DS18S20 layout: whole degrees from the 16 bits halved, then -0.25 and
// (16 - COUNT_REMAIN) / 16 with COUNT_REMAIN anywhere in 0..255.
constexpr double kS20Lowest = -16384.0 - 0.25 + (16.0 - 255.0) / 16.0;
constexpr double kS20Highest = 16383.0 - 0.25 + 16.0 / 16.0;

struct BusCall {
  enum Kind { Reset, Send, Resive, Crc } kind;
  std::uint32_t value;  // the byte sent, read or folded into the CRC
  bool ok;
};

std::vector<BusCall> g_calls;

// The scripted bus: a presence answer and nine bytes, one of which may fail.
struct ScriptedSensor {
  bool active = false;
  bool presence = true;
  std::uint8_t pad[kPadSize] = {};
  int failingRead = kPadSize;
  int nextRead = 0;
};
ScriptedSensor g_script;

OWBool WLCALL RecordReset(void) {
  const OWBool result = g_script.active ? (g_script.presence ? 1 : 0) : ::OWReset();
  g_calls.push_back({BusCall::Reset, 0, result != 0});
  return result;
}

OWBool WLCALL RecordSend(std::uint32_t value) {
  const OWBool result = g_script.active ? 1 : ::OWSend(value);
  g_calls.push_back({BusCall::Send, value, result != 0});
  return result;
}

OWBool WLCALL RecordResive(std::uint8_t* value) {
  OWBool result;
  if (g_script.active) {
    // A failed read leaves a partial byte, which may be anything.
    const int index = g_script.nextRead++;
    *value = index < kPadSize ? g_script.pad[index] : 0xFF;
    result = index == g_script.failingRead ? 0 : 1;
  } else {
    result = ::OWResive(value);
  }
  g_calls.push_back({BusCall::Resive, *value, result != 0});
  return result;
}

void WLCALL RecordCrc(std::uint8_t* crc, std::uint32_t data) {
  ::OWCRC(crc, data);
  g_calls.push_back({BusCall::Crc, data, true});
}

const heatview::SensorBus kRecordingBus = {RecordReset, RecordSend, RecordResive, RecordCrc};

// Degrees from a scratchpad, worked from the sensors' two layouts in integers
// as far as they go.
double ExpectedTemperature(const std::uint8_t (&pad)[kPadSize]) {
  int raw = pad[0] | (pad[1] << 8);
  if (raw >= 0x8000) raw -= 0x10000;
  if ((pad[4] & 0x80) != 0) {
    const int wholeDegrees = (raw - (raw & 1)) / 2;  // a negative half goes down
    return wholeDegrees - 0.25 + (16 - pad[6]) / 16.0;
  }
  return raw / 16.0;
}

bool IsCall(std::size_t index, BusCall::Kind kind, std::uint32_t value = 0x100) {
  if (index >= g_calls.size() || g_calls[index].kind != kind) return false;
  return value == 0x100 || g_calls[index].value == value;
}

// The conversion for the next reading: reset, Skip ROM, Convert T, and nothing after.
bool ConversionStartsAt(std::size_t index) {
  return g_calls.size() == index + 3 && IsCall(index, BusCall::Reset) &&
         IsCall(index + 1, BusCall::Send, heatview::SkipRomCommand) &&
         IsCall(index + 2, BusCall::Send, heatview::ConvertTCommand);
}

// The result of one ReadTemperature, against the calls it made and the bytes
// those calls returned.
void CheckReading(double result) {
  FUZZ_CHECK(!std::isnan(result), "ReadTemperature returned NaN");
  FUZZ_CHECK(result == NoReading || std::isfinite(result), "ReadTemperature returned %g", result);
  FUZZ_CHECK(IsCall(0, BusCall::Reset), "the reading did not begin with a reset");

  if (!g_calls[0].ok) {
    FUZZ_CHECK(result == NoReading, "no presence, yet the reading is %.17g", result);
    FUZZ_CHECK(ConversionStartsAt(1), "no presence: expected Skip ROM and Convert T only (%zu calls)",
               g_calls.size());
    return;
  }
  FUZZ_CHECK(IsCall(1, BusCall::Send, heatview::SkipRomCommand) &&
                 IsCall(2, BusCall::Send, heatview::ReadScratchpadCommand),
             "the reading did not send Skip ROM and Read Scratchpad");

  std::uint8_t pad[kPadSize] = {};
  std::size_t next = 3;
  for (int i = 0; i < kPadSize; ++i) {
    FUZZ_CHECK(IsCall(next, BusCall::Resive), "scratchpad byte %d was not read", i);
    pad[i] = static_cast<std::uint8_t>(g_calls[next].value);
    if (!g_calls[next].ok) {
      FUZZ_CHECK(result == NoReading, "byte %d failed, yet the reading is %.17g", i, result);
      FUZZ_CHECK(g_calls.size() == next + 1, "the reading went on after byte %d failed", i);
      return;
    }
    ++next;
    FUZZ_CHECK(IsCall(next, BusCall::Crc, pad[i]), "byte %d was not folded into the CRC", i);
    ++next;
  }

  bool allZero = true;
  for (std::uint8_t byte : pad) allZero = allZero && byte == 0;
  if (testsupport::Crc8(pad, kPadSize) != 0 || allZero) {
    // A line held low reads nine zero bytes, whose CRC holds: still no reading.
    FUZZ_CHECK(result == NoReading, "a scratchpad that is %s gave %.17g", allZero ? "all zero" : "failing its CRC",
               result);
    FUZZ_CHECK(g_calls.size() == next, "a rejected scratchpad started a conversion");
    return;
  }

  const double expected = ExpectedTemperature(pad);
  FUZZ_CHECK(result == expected, "scratchpad %02X %02X .. %02X .. %02X gave %.17g, expected %.17g", pad[0], pad[1],
             pad[4], pad[6], result, expected);
  FUZZ_CHECK(std::floor(result * 16.0) == result * 16.0, "%.17g is no whole number of sixteenths", result);
  if ((pad[4] & 0x80) != 0) {
    FUZZ_CHECK(result >= kS20Lowest && result <= kS20Highest, "DS18S20 reading %.17g out of range", result);
  } else {
    FUZZ_CHECK(result >= kB20Lowest && result <= kB20Highest, "DS18B20 reading %.17g out of range", result);
  }
  FUZZ_CHECK(ConversionStartsAt(next), "a good reading did not start the next conversion");
}

double Read() {
  g_calls.clear();
  const double result = heatview::ReadTemperature(kRecordingBus);
  CheckReading(result);
  return result;
}

void RunScripted(FuzzInput& in) {
  for (int n = 0; n < kMaxScripted && !in.Empty(); ++n) {
    const std::uint8_t flags = in.Byte();
    g_script = ScriptedSensor{};
    g_script.active = true;
    g_script.presence = (flags & 0x02) == 0;
    g_script.failingRead = flags >> 4;
    in.Fill(g_script.pad, kPadSize);
    if ((flags & 0x01) != 0) g_script.pad[8] = testsupport::Crc8(g_script.pad, 8);
    Read();
  }
  g_script = ScriptedSensor{};
}

void RunOnDriver(FuzzInput& in) {
  const std::uint8_t device = in.Byte();
  double celsius = in.Double();
  // Any double, folded into the range the simulator accepts for a sensor.
  celsius = std::isfinite(celsius) ? std::fmod(std::fabs(celsius), 180.0) - 55.0 : 25.0;
  const int reads = in.Byte() % kMaxReads + 1;

  owsim::BusModel bus;
  owsim::Thermometer* sensor = nullptr;
  if ((device & 0x01) != 0) {
    const bool s20 = (device & 0x02) != 0;
    const auto kind = s20 ? owsim::DeviceKind::DS18S20 : owsim::DeviceKind::DS18B20;
    sensor = &bus.Attach(kind, owsim::MakeRomCode(s20 ? owsim::kFamilyDS18S20 : owsim::kFamilyDS18B20, 0x1234),
                         celsius);
    // Conversions end at once: the virtual clock barely moves between readings.
    sensor->SetConversionScale(0);
  }

  wirelink::testing::FakeSerialPort port;
  port.bus = &bus;
  const bool faulty = fuzz::ConfigureLine(in, port);
  fuzz::DriverOnFake installed(port);
  const bool opened = OWOpen("fuzz") != 0;

  for (int i = 0; i < reads; ++i) {
    const double result = Read();
    if (faulty || !opened) continue;
    if (sensor == nullptr) {
      FUZZ_CHECK(result == NoReading, "an empty bus gave %.17g", result);
    } else if (i == 0) {
      // The scratchpad after power-up holds 85 degrees in either layout.
      FUZZ_CHECK(result == 85.0, "the first reading on a clean line gave %.17g", result);
    } else {
      FUZZ_CHECK(result == sensor->ConvertedValue(), "reading %d gave %.17g, the sensor converted %.17g", i,
                 result, sensor->ConvertedValue());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  if ((in.Byte() & 0x01) != 0) {
    RunScripted(in);
  } else {
    RunOnDriver(in);
  }
  return 0;
}
