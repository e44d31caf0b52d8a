// heatview's sensor reading: ReadTemperature on the onewire seam, through the
// driver's exports on a line whose echoes come from the input, or on the
// shared fake bus handing over a scratchpad from the input as it is. Every
// call the routine makes on the bus is recorded, and the result is checked
// against the bytes it was actually given.
//
// Input, front to back:
//   path byte: bit 0 clear, the driver on the fake line:
//                device byte: bit 0 a sensor on the bus, bit 1 a DS18S20
//                8 bytes: its temperature (any double; mapped into -55..125)
//                reads byte: 1..4 readings in a row
//                the line, as ConfigureLine reads it
//              bit 0 set, the fake bus, then per reading (at most kMaxScripted):
//                flags byte: bit 0 make the CRC byte valid, bit 1 no presence,
//                  bit 2 read by Match ROM, bit 3 no conversion of this run
//                  has ended (a power-on value may come), bits 4..7 the byte
//                  read that fails (0..8), or none: 9..11, or 12..15 with the
//                  conversion before having read exactly 85
//                9 bytes: the scratchpad
#include <cmath>
#include <optional>
#include <vector>

// A broken expectation of the fake bus is a crash here, kept by libFuzzer.
#include "fuzz_input.h"
#define ONEWIRE_FAKE_BUS_FAILURE(message) FUZZ_CHECK(false, "%s", message)

#include "bus.h"
#include "bus_model.h"
#include "core/reading.h"
#include "core/sensor_reading.h"
#include "crc8_bitwise.h"
#include "fake_bus.h"
#include "fake_serial_port.h"
#include "fuzz_line.h"
#include "wirelink.h"

namespace {

using fuzz::FuzzInput;
using heatview::Cause;
using heatview::NoReading;

constexpr int kMaxReads = 4;
constexpr int kMaxScripted = 16;
constexpr int kPadSize = static_cast<int>(ds18x20::kScratchpadSize);

constexpr std::uint8_t kSkipRom = 0xCC;
constexpr std::uint8_t kMatchRom = 0x55;
constexpr std::uint8_t kReadScratchpad = 0xBE;
constexpr std::uint8_t kConvertT = 0x44;

// Whatever 16 bits the DS18B20 layout gives, in sixteenths of a degree.
constexpr double kB20Lowest = -2048.0;
constexpr double kB20Highest = 2047.9375;
// The DS18S20 layout: whole degrees from the 16 bits halved, then -0.25 and
// (16 - COUNT_REMAIN) / 16 with COUNT_REMAIN anywhere in 0..255.
constexpr double kS20Lowest = -16384.0 - 0.25 + (16.0 - 255.0) / 16.0;
constexpr double kS20Highest = 16383.0 - 0.25 + 16.0 / 16.0;

struct BusCall {
  enum Kind { Reset, Send, Receive } kind;
  std::uint32_t value;  // the byte sent or read
  bool ok;
};

// Any bus with every call written down, and one byte read that fails on
// demand (its partial byte is whatever the bus gave).
class RecordingBus final : public onewire::Bus {
 public:
  explicit RecordingBus(onewire::Bus& inner) : inner_(inner) {}
  std::vector<BusCall> calls;
  int failingReceive = -1;  // counted from the first Receive

  bool Open(const char* port, int* systemError) override { return inner_.Open(port, systemError); }
  void Close() override { inner_.Close(); }
  bool Reset() override { return Record(BusCall::Reset, 0, inner_.Reset()); }
  bool Send(std::uint8_t value) override { return Record(BusCall::Send, value, inner_.Send(value)); }
  bool Receive(std::uint8_t* value) override {
    bool ok = inner_.Receive(value);
    if (receives_++ == failingReceive) {
      ok = false;
      injected_ = true;
    }
    return Record(BusCall::Receive, *value, ok);
  }
  bool FindFirst(SearchState* state) override { return inner_.FindFirst(state); }
  bool FindNext(SearchState* state) override { return inner_.FindNext(state); }
  std::int32_t TakeLastError() override {
    const std::int32_t error = inner_.TakeLastError();
    if (!injected_) return error;
    injected_ = false;
    return ErrNone;
  }

 private:
  bool Record(BusCall::Kind kind, std::uint32_t value, bool ok) {
    calls.push_back({kind, value, ok});
    return ok;
  }
  onewire::Bus& inner_;
  int receives_ = 0;
  bool injected_ = false;
};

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

// What one reading asked of the bus.
struct Request {
  std::optional<onewire::RomCode> sensor;
  std::uint8_t family = 0;
  ds18x20::ConversionsSeen seen;
};

// The reason a scratchpad that passed its checks gives no reading, by the
// parts' power-on and power-lost values: a DS18B20 marks them with byte 6 at
// 0x0C (0x0550 before a conversion of this run, or after one that lost its
// power, as 0x07FF is); a DS18S20's exact 85.0 is its power-on value before
// this run's first conversion, and wants a second conversion to confirm it.
Cause FailedConversion(const Request& request, const std::uint8_t (&pad)[kPadSize], double expected) {
  const int raw = pad[0] | (pad[1] << 8);
  if (request.family == 0x28 && pad[6] == 0x0C && (raw == 0x0550 || raw == 0x07FF)) {
    return raw == 0x07FF || request.seen.ours ? Cause::PowerLost : Cause::PowerOn;
  }
  if ((pad[4] & 0x80) != 0 && expected == 85.0) {
    if (!request.seen.ours) return Cause::PowerOn;
    if (!request.seen.previous85) return Cause::Confirming;
  }
  return Cause::None;
}

// Walks the recorded calls from `next`: the reset (tried again while it
// finds nobody), the select and the command. False when the exchange ended
// in a failure there; *next is then at the end.
bool ExpectAddressed(const std::vector<BusCall>& calls, std::size_t* next, const Request& request,
                     std::uint8_t command) {
  std::size_t at = *next;
  while (at < calls.size() && calls[at].kind == BusCall::Reset && !calls[at].ok) ++at;
  FUZZ_CHECK(at - *next <= static_cast<std::size_t>(onewire::kResetAttempts), "the reset was tried %zu times",
             at - *next);
  if (at == calls.size()) {
    *next = at;
    return false;
  }
  FUZZ_CHECK(calls[at].kind == BusCall::Reset && calls[at].ok, "no reset before command 0x%02X", command);
  ++at;
  std::vector<std::uint8_t> expected;
  if (request.sensor) {
    expected.push_back(kMatchRom);
    expected.insert(expected.end(), request.sensor->begin(), request.sensor->end());
  } else {
    expected.push_back(kSkipRom);
  }
  expected.push_back(command);
  for (std::uint8_t byte : expected) {
    FUZZ_CHECK(at < calls.size(), "the exchange stopped before 0x%02X was sent", byte);
    FUZZ_CHECK(calls[at].kind == BusCall::Send && calls[at].value == byte, "expected 0x%02X to be sent", byte);
    if (!calls[at++].ok) {
      *next = at;
      return false;
    }
  }
  *next = at;
  return true;
}

void ExpectFailed(const heatview::TemperatureRead& read, const std::vector<BusCall>& calls, std::size_t next,
                  const char* where) {
  FUZZ_CHECK(read.Value == NoReading, "%s, yet the reading is %.17g", where, read.Value);
  FUZZ_CHECK(read.Why == Cause::NoAdapter || read.Why == Cause::NoSensor || read.Why == Cause::BadReadings,
             "%s: cause %d", where, static_cast<int>(read.Why));
  FUZZ_CHECK(!read.Converting, "%s, yet a conversion is said to be under way", where);
  FUZZ_CHECK(next == calls.size(), "the reading went on after %s", where);
}

// The result of one ReadTemperature, against the calls it made and the bytes
// those calls returned.
void CheckReading(const heatview::TemperatureRead& read, const std::vector<BusCall>& calls, const Request& request) {
  FUZZ_CHECK(!std::isnan(read.Value), "ReadTemperature returned NaN");
  FUZZ_CHECK(read.Value == NoReading || std::isfinite(read.Value), "ReadTemperature returned %g", read.Value);
  FUZZ_CHECK(read.Why == Cause::None || read.Value == NoReading, "a reading of %.17g with cause %d", read.Value,
             static_cast<int>(read.Why));

  std::size_t next = 0;
  if (!ExpectAddressed(calls, &next, request, kReadScratchpad)) {
    return ExpectFailed(read, calls, next, "addressing the sensor failed");
  }
  std::uint8_t pad[kPadSize] = {};
  for (int i = 0; i < kPadSize; ++i) {
    FUZZ_CHECK(next < calls.size() && calls[next].kind == BusCall::Receive, "scratchpad byte %d was not read", i);
    pad[i] = static_cast<std::uint8_t>(calls[next].value);
    if (!calls[next++].ok) return ExpectFailed(read, calls, next, "a scratchpad byte failed");
  }

  bool allZero = true;
  bool allOnes = true;
  for (std::uint8_t byte : pad) {
    allZero = allZero && byte == 0;
    allOnes = allOnes && byte == 0xFF;
  }
  if (allOnes || testsupport::Crc8(pad, kPadSize) != 0 || allZero) {
    // A line held low reads nine zero bytes, whose CRC holds: still no reading.
    FUZZ_CHECK(read.Why == Cause::BadReadings, "a scratchpad that fails its check gave cause %d",
               static_cast<int>(read.Why));
    return ExpectFailed(read, calls, next, "a scratchpad failed its check");
  }

  if (!ExpectAddressed(calls, &next, request, kConvertT)) {
    return ExpectFailed(read, calls, next, "the next conversion did not start");
  }
  FUZZ_CHECK(next == calls.size(), "calls after Convert T");
  FUZZ_CHECK(read.Converting, "a conversion started, yet none is said to be under way");

  const double expected = ExpectedTemperature(pad);
  const bool halfDegrees = (pad[4] & 0x80) != 0;
  FUZZ_CHECK(read.Exactly85 == (expected == 85.0), "%.17g read, yet Exactly85 is %d", expected, read.Exactly85);
  if (const Cause failed = FailedConversion(request, pad, expected); failed != Cause::None) {
    FUZZ_CHECK(read.Why == failed && read.Value == NoReading, "a failed conversion (cause %d) gave cause %d and %.17g",
               static_cast<int>(failed), static_cast<int>(read.Why), read.Value);
    return;
  }
  FUZZ_CHECK(read.Value == expected, "scratchpad %02X %02X .. %02X .. %02X gave %.17g, expected %.17g", pad[0], pad[1],
             pad[4], pad[6], read.Value, expected);
  FUZZ_CHECK(std::floor(read.Value * 16.0) == read.Value * 16.0, "%.17g is no whole number of sixteenths", read.Value);
  if (halfDegrees) {
    FUZZ_CHECK(read.Value >= kS20Lowest && read.Value <= kS20Highest, "DS18S20 reading %.17g out of range", read.Value);
  } else {
    FUZZ_CHECK(read.Value >= kB20Lowest && read.Value <= kB20Highest, "DS18B20 reading %.17g out of range", read.Value);
  }
}

heatview::TemperatureRead Read(onewire::Bus& bus, const Request& request, int failingReceive = -1) {
  RecordingBus recording(bus);
  recording.failingReceive = failingReceive;
  const heatview::TemperatureRead read =
      heatview::ReadTemperature(recording, request.sensor, request.family, request.seen);
  CheckReading(read, recording.calls, request);
  return read;
}

void RunOnFakeBus(FuzzInput& in) {
  const onewire::RomCode rom = {0x28, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00};
  for (int n = 0; n < kMaxScripted && !in.Empty(); ++n) {
    const std::uint8_t flags = in.Byte();
    ds18x20::Scratchpad pad{};
    in.Fill(pad.data(), pad.size());
    if ((flags & 0x01) != 0) pad[8] = testsupport::Crc8(pad.data(), 8);
    onewire::testing::FakeBus bus;
    if ((flags & 0x02) == 0) bus.devices = {onewire::testing::FakeDevice{rom, pad}};
    Request request;
    if ((flags & 0x04) != 0) request.sensor = rom;
    request.family = (pad[4] & 0x80) != 0 ? 0x10 : 0x28;
    const int failingByte = flags >> 4;
    request.seen.ours = (flags & 0x08) == 0;
    request.seen.previous85 = request.seen.ours && failingByte >= 12;
    // The byte reads come after nothing else that reads.
    Read(bus, request, failingByte < kPadSize ? failingByte : -1);
  }
}

void RunOnDriver(FuzzInput& in) {
  const std::uint8_t device = in.Byte();
  double celsius = in.Double();
  // Any double, folded into the range the simulator accepts for a sensor.
  celsius = std::isfinite(celsius) ? std::fmod(std::fabs(celsius), 180.0) - 55.0 : 25.0;
  const int reads = in.Byte() % kMaxReads + 1;

  owsim::BusModel model;
  owsim::Thermometer* sensor = nullptr;
  const bool s20 = (device & 0x02) != 0;
  if ((device & 0x01) != 0) {
    const auto kind = s20 ? owsim::DeviceKind::DS18S20 : owsim::DeviceKind::DS18B20;
    sensor =
        &model.Attach(kind, owsim::MakeRomCode(s20 ? owsim::kFamilyDS18S20 : owsim::kFamilyDS18B20, 0x1234), celsius);
    // Conversions end at once: the virtual clock barely moves between readings.
    sensor->SetConversionScale(0);
  }

  wirelink::testing::FakeSerialPort port;
  port.bus = &model;
  const bool faulty = fuzz::ConfigureLine(in, port);
  fuzz::DriverOnFake installed(port);
  onewire::WirelinkBlockBus bus;
  int systemError = 0;
  const bool opened = bus.Open("fuzz", &systemError);

  Request request;
  request.family = s20 ? owsim::kFamilyDS18S20 : owsim::kFamilyDS18B20;
  for (int i = 0; i < reads; ++i) {
    const ds18x20::ConversionsSeen seen = request.seen;
    const heatview::TemperatureRead read = Read(bus, request);
    // As heatview's session keeps it: the conversion started has ended
    // (at once, here) when the next read comes.
    request.seen.previous85 = seen.ours && read.Converting && read.Exactly85;
    request.seen.ours = read.Converting;
    if (faulty || !opened) continue;
    if (sensor == nullptr) {
      FUZZ_CHECK(read.Why == Cause::NoSensor, "an empty bus gave cause %d", static_cast<int>(read.Why));
    } else if (i == 0) {
      // The scratchpad after power-up holds 85 degrees in either layout: no reading.
      FUZZ_CHECK(read.Why == Cause::PowerOn, "the first reading on a clean line gave %.17g", read.Value);
    } else if (s20 && sensor->ConvertedValue() == 85.0 && !seen.previous85) {
      // A DS18S20's 85.0 waits for a second conversion to confirm it.
      FUZZ_CHECK(read.Why == Cause::Confirming, "an unconfirmed 85.0 gave cause %d", static_cast<int>(read.Why));
    } else {
      FUZZ_CHECK(read.Value == sensor->ConvertedValue(), "reading %d gave %.17g, the sensor converted %.17g", i,
                 read.Value, sensor->ConvertedValue());
    }
  }
  if (opened) bus.Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  if ((in.Byte() & 0x01) != 0) {
    RunOnFakeBus(in);
  } else {
    RunOnDriver(in);
  }
  return 0;
}
