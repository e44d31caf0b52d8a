// The ROM search, OWFindFirst and OWFindNext, over a caller's record holding
// anything at all, on a line whose echoes and failures come from the input.
//
// Input, front to back:
//   mode byte:  bit 0 a plain enumeration (devices only, no line faults),
//               bit 1 device codes taken raw (CRC byte not made valid),
//               bit 2 the record alone on the heap, no guard bytes around it
//   21 bytes:   the record's first content
//   count byte: devices on the bus (0..4), then 8 bytes of code each
//   the line:   as ConfigureLine reads it (not in a plain enumeration)
//   operations: one byte each (at most kMaxOperations):
//               0-2 OWFindFirst, 3-5 OWFindNext, 6 overwrite one byte of the
//               record (offset byte, value byte), 7 other bus traffic between
//               steps (selector byte, then a byte to send)
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "bus_model.h"
#include "device_listing.h"
#include "fake_serial_port.h"
#include "crc8_bitwise.h"
#include "fuzz_input.h"
#include "fuzz_line.h"
#include "wirelink.h"

namespace {

using fuzz::FuzzInput;
using owsim::RomCode;

constexpr int kMaxOperations = 24;
constexpr int kMaxDevices = 4;
constexpr std::size_t kGuardSize = 64;
constexpr std::uint8_t kGuardByte = 0xA5;

// The record between guard bytes: a write past either end of its 21 bytes
// lands in a guard (the sanitizer does not see inside one object).
struct GuardedRecord {
  std::uint8_t before[kGuardSize];
  SearchState state;
  std::uint8_t after[kGuardSize];
};
static_assert(sizeof(GuardedRecord) == 2 * kGuardSize + 21, "no padding around the record");

class Record {
 public:
  explicit Record(bool alone) {
    if (alone) {
      // Exactly 21 bytes on the heap: the sanitizer's redzones catch reads too.
      alone_ = std::make_unique<SearchState>();
      state_ = alone_.get();
    } else {
      guarded_ = std::make_unique<GuardedRecord>();
      std::memset(guarded_->before, kGuardByte, kGuardSize);
      std::memset(guarded_->after, kGuardByte, kGuardSize);
      state_ = &guarded_->state;
    }
  }

  SearchState* State() { return state_; }
  std::uint8_t* Bytes() { return reinterpret_cast<std::uint8_t*>(state_); }

  void CheckGuards() const {
    if (!guarded_) return;
    for (std::size_t i = 0; i < kGuardSize; ++i) {
      FUZZ_CHECK(guarded_->before[i] == kGuardByte, "byte %zu before the record was written", kGuardSize - i);
      FUZZ_CHECK(guarded_->after[i] == kGuardByte, "byte %zu after the record was written", i);
    }
  }

 private:
  std::unique_ptr<GuardedRecord> guarded_;
  std::unique_ptr<SearchState> alone_;
  SearchState* state_ = nullptr;
};

using testsupport::BusOrderLess;

bool Acceptable(const RomCode& rom) { return testsupport::Crc8(rom.data(), 8) == 0 && rom[0] != 0; }

// One step, and everything that must hold after it whatever the record and
// the line held.
bool Step(Record& record, bool first, const wirelink::testing::FakeSerialPort& port) {
  SearchState* s = record.State();
  const SearchState before = *s;
  const std::size_t writesBefore = port.WriteCount();

  const bool ok = (first ? OWFindFirst(s) : OWFindNext(s)) != 0;
  const std::int32_t error = OWGetLastError();
  const char* name = first ? "OWFindFirst" : "OWFindNext";

  record.CheckGuards();
  FUZZ_CHECK(s->Found == 0 || s->Found == 1, "%s left Found = %u", name, s->Found);
  FUZZ_CHECK(fuzz::IsKnownError(error), "%s left last error %d", name, error);
  // Every step sets the working fields first, so what they hold after it is
  // what the pass made of them, whatever the caller put there.
  FUZZ_CHECK(s->Reserved == 0, "%s left Reserved = %u", name, s->Reserved);
  FUZZ_CHECK(s->IdBitNumber >= 1 && s->IdBitNumber <= 65, "%s left IdBitNumber = %u", name, s->IdBitNumber);
  FUZZ_CHECK(s->RomByteNumber <= 8, "%s left RomByteNumber = %u", name, s->RomByteNumber);
  FUZZ_CHECK(s->RomByteMask != 0 && (s->RomByteMask & (s->RomByteMask - 1)) == 0, "%s left RomByteMask = 0x%02X",
             name, s->RomByteMask);

  if (!first && before.LastDeviceFlag != 0) {
    FUZZ_CHECK(ok && s->Found == 0, "OWFindNext after the last device: result %d, Found %u", ok, s->Found);
    FUZZ_CHECK(port.WriteCount() == writesBefore, "OWFindNext after the last device wrote %zu bytes",
               port.WriteCount() - writesBefore);
  }

  if (ok) {
    FUZZ_CHECK(error == ErrNone, "%s succeeded with last error %d", name, error);
    if (s->Found == 1) {
      FUZZ_CHECK(testsupport::Crc8(s->RomCode, 8) == 0, "%s found a code whose CRC fails", name);
      FUZZ_CHECK(s->RomCode[0] != 0, "%s found a code with family 0x00", name);
      FUZZ_CHECK(s->LastDiscrepancy <= 64, "%s left LastDiscrepancy = %u", name, s->LastDiscrepancy);
      FUZZ_CHECK(s->LastDeviceFlag == (s->LastDiscrepancy == 0 ? 1 : 0),
                 "%s left LastDeviceFlag = %u with LastDiscrepancy = %u", name, s->LastDeviceFlag,
                 s->LastDiscrepancy);
    } else {
      // Nothing found: the position is fresh, so the next step starts over.
      FUZZ_CHECK(s->LastDiscrepancy == 0 && s->LastDeviceFlag == 0 && s->LastFamilyDiscrepancy == 0,
                 "%s found nothing but left the position %u/%u/%u", name, s->LastDiscrepancy, s->LastDeviceFlag,
                 s->LastFamilyDiscrepancy);
    }
  } else {
    FUZZ_CHECK(error != ErrPortState, "%s failed with ErrPortState", name);
    FUZZ_CHECK(s->Found == 0, "%s failed with Found = 1", name);
    // A failed step either kept the position it started from (so it can be
    // repeated) or, when the reset failed, made it fresh.
    const std::uint8_t startDiscrepancy = first ? 0 : before.LastDiscrepancy;
    const std::uint8_t startLastDevice = first ? 0 : before.LastDeviceFlag;
    const bool kept = s->LastDiscrepancy == startDiscrepancy && s->LastDeviceFlag == startLastDevice;
    const bool fresh = s->LastDiscrepancy == 0 && s->LastDeviceFlag == 0 && s->LastFamilyDiscrepancy == 0;
    FUZZ_CHECK(kept || fresh, "%s failed and left the position %u/%u (it started at %u/%u)", name,
               s->LastDiscrepancy, s->LastDeviceFlag, startDiscrepancy, startLastDevice);
  }
  return ok;
}

// With a clean line every acceptable code comes up exactly once, in bus
// order, until the first code that fails its CRC or family test ends the list.
void CheckEnumeration(Record& record, const std::vector<RomCode>& devices,
                      const wirelink::testing::FakeSerialPort& port) {
  std::vector<RomCode> expected = devices;
  std::sort(expected.begin(), expected.end(), BusOrderLess);
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  const auto bad = std::find_if(expected.begin(), expected.end(), [](const RomCode& r) { return !Acceptable(r); });
  expected.erase(bad, expected.end());

  std::vector<RomCode> found;
  bool ok = Step(record, true, port);
  while (ok && record.State()->Found == 1 && found.size() <= expected.size()) {
    found.push_back(testsupport::FoundRom(*record.State()));
    ok = Step(record, false, port);
  }
  FUZZ_CHECK(ok, "a search on a clean line failed");
  FUZZ_CHECK(found == expected, "found %zu codes where %zu were expected (or in another order)", found.size(),
             expected.size());

  // The end of the list made the position fresh: the next step starts over.
  ok = Step(record, false, port);
  FUZZ_CHECK(ok, "the step after the end of the list failed");
  if (!expected.empty()) {
    FUZZ_CHECK(record.State()->Found == 1 && testsupport::FoundRom(*record.State()) == expected.front(),
               "the step after the end of the list did not start over with the first code");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const std::uint8_t mode = in.Byte();
  const bool plainEnumeration = (mode & 0x01) != 0;
  const bool rawCodes = (mode & 0x02) != 0;

  Record record((mode & 0x04) != 0);
  in.Fill(record.Bytes(), sizeof(SearchState));

  owsim::BusModel bus;
  std::vector<RomCode> devices;
  const int deviceCount = in.Byte() % (kMaxDevices + 1);
  for (int i = 0; i < deviceCount; ++i) {
    RomCode rom{};
    in.Fill(rom.data(), rom.size());
    if (!rawCodes) rom[7] = testsupport::Crc8(rom.data(), 7);
    const auto kind = rom[0] == owsim::kFamilyDS18S20 ? owsim::DeviceKind::DS18S20 : owsim::DeviceKind::DS18B20;
    bus.Attach(kind, rom, 20.0);
    devices.push_back(rom);
  }

  wirelink::testing::FakeSerialPort port;
  if (!devices.empty()) port.bus = &bus;
  if (!plainEnumeration) (void)fuzz::ConfigureLine(in, port);
  fuzz::DriverOnFake installed(port);

  const bool opened = OWOpen("fuzz") != 0;
  const std::int32_t openError = OWGetLastError();
  FUZZ_CHECK(opened || openError == ErrPortIo, "OWOpen failed with last error %d", openError);

  if (plainEnumeration) {
    FUZZ_CHECK(opened, "OWOpen failed on a clean line");
    CheckEnumeration(record, devices, port);
    return 0;
  }

  for (int op = 0; op < kMaxOperations && !in.Empty(); ++op) {
    const std::uint8_t code = in.Byte() % 8;
    if (code <= 2) {
      Step(record, true, port);
    } else if (code <= 5) {
      Step(record, false, port);
    } else if (code == 6) {
      const std::uint8_t offset = in.Byte() % sizeof(SearchState);
      record.Bytes()[offset] = in.Byte();
    } else {
      // Other bus traffic between steps leaves the search position alone.
      const std::uint8_t selector = in.Byte();
      const std::uint8_t value = in.Byte();
      const SearchState before = *record.State();
      if ((selector & 3) == 0) {
        (void)OWReset();
      } else if ((selector & 3) == 1) {
        (void)OWSend(value);
      } else {
        std::uint8_t read = 0;
        (void)OWResive(&read);
      }
      const std::int32_t error = OWGetLastError();
      FUZZ_CHECK(fuzz::IsKnownError(error), "bus traffic left last error %d", error);
      FUZZ_CHECK(std::memcmp(&before, record.State(), sizeof before) == 0, "bus traffic changed the record");
      record.CheckGuards();
    }
  }
  return 0;
}
