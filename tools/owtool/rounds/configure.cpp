#include "configure.h"

#include <string>
#include <vector>

#include "sensor_reads.h"

namespace owtool {
namespace {

// The scratchpad as the part holds it, tried as a read is; the fault of the
// last attempt when none passed its checks.
struct CheckedPad {
  std::optional<ds18x20::Scratchpad> pad;
  ExitCode status = ExitOk;
  std::string error;
  bool portFailed = false;
};

CheckedPad ReadCheckedScratchpad(onewire::Bus& bus, const onewire::RomCode& rom) {
  CheckedPad read;
  for (int attempt = 1; attempt <= kReadAttempts; ++attempt) {
    const thermometer::ScratchpadRead exchange = thermometer::ReadScratchpad(bus, rom);
    if (exchange.fault) {
      read.status = ExitCodeOf(exchange.fault->kind);
      read.error = exchange.fault->message;
      read.portFailed = exchange.fault->portFailed;
      if (read.portFailed) return read;
      continue;
    }
    const ds18x20::Fault fault = ds18x20::CheckScratchpad(exchange.pad);
    if (fault == ds18x20::Fault::None) {
      read.pad = exchange.pad;
      return read;
    }
    read.status = fault == ds18x20::Fault::NoAnswer ? ExitNoDevice : ExitBadReading;
    read.error = ds18x20::DescribeFault(fault);
  }
  return read;
}

std::string Bits(int bits) { return std::to_string(bits) + " bits"; }

// What the part's registers hold, in words, for a message.
std::string Holds(ds18x20::Layout layout, const ds18x20::Scratchpad& pad) {
  const ds18x20::Temperature t = ds18x20::DecodeScratchpad(layout, pad);
  std::string text = "alarms " + std::to_string(t.alarms ? t.alarms->low : 0) + ".." +
                     std::to_string(t.alarms ? t.alarms->high : 0);
  if (layout == ds18x20::Layout::Sixteenth) text = Bits(t.resolutionBits) + ", " + text;
  return text;
}

}  // namespace

SensorConfigured ConfigureSensor(onewire::Bus& bus, onewire::Pacer& pacer, const thermometer::ConversionTarget& target,
                                 const ConfigureRequest& request) {
  SensorConfigured result;
  SensorReading& entry = result.entry;
  entry.rom = target.rom;
  entry.parasite = target.parasite;
  const auto fail = [&result](ExitCode code, std::string why, bool portFailed) {
    result.status = code;
    result.entry.error = std::move(why);
    result.entry.configured = false;
    result.portFailed = portFailed;
    return result;
  };

  const CheckedPad before = ReadCheckedScratchpad(bus, target.rom);
  if (!before.pad) return fail(before.status, before.error, before.portFailed);
  const ds18x20::Scratchpad& pad = *before.pad;
  const ds18x20::Layout layout = ds18x20::LayoutOf(target.rom[0], pad, ds18x20::ReadingRules{});
  if (layout == ds18x20::Layout::Thermocouple) {
    result.leftAlone = "a MAX31850 has no resolution or alarm limits to set";
    return result;
  }
  if (layout == ds18x20::Layout::HalfDegree && request.resolutionBits) {
    static const char kOneResolution[] = "a DS18S20 converts at one resolution only";
    if (!request.alarms) {
      result.leftAlone = kOneResolution;
      return result;
    }
    result.ignored = std::string("its resolution left as it is: ") + kOneResolution;
  }

  // TH, TL and, but on a DS18S20, the configuration; what is not asked for keeps its value.
  std::vector<std::uint8_t> bytes = {pad[2], pad[3]};
  if (request.alarms) {
    bytes[0] = static_cast<std::uint8_t>(static_cast<std::int8_t>(request.alarms->high));
    bytes[1] = static_cast<std::uint8_t>(static_cast<std::int8_t>(request.alarms->low));
  }
  if (layout == ds18x20::Layout::Sixteenth) {
    bytes.push_back(request.resolutionBits ? ds18x20::ConfigurationFor(*request.resolutionBits) : pad[4]);
  }
  if (std::optional<onewire::BusFault> fault = thermometer::WriteScratchpad(bus, target.rom, bytes)) {
    return fail(ExitCodeOf(fault->kind), fault->message, fault->portFailed);
  }

  const CheckedPad after = ReadCheckedScratchpad(bus, target.rom);
  if (!after.pad) return fail(after.status, "reading back what was written failed: " + after.error, after.portFailed);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if ((*after.pad)[2 + i] == bytes[i]) continue;
    // Some parts keep a fixed resolution, or have no alarm registers, and
    // say so only by what they give back.
    return fail(ExitNotTaken,
                "the sensor did not take what was written: it still holds " + Holds(layout, *after.pad) +
                    " (likely not a Maxim part; many are fixed at 12 bits)",
                false);
  }
  const ds18x20::Temperature now = ds18x20::DecodeScratchpad(layout, *after.pad);
  entry.resolutionBits = now.resolutionBits;
  entry.alarms = now.alarms;
  entry.configured = true;

  if (request.save) {
    if (std::optional<onewire::BusFault> fault =
            thermometer::CopyScratchpad(bus, pacer, target.rom, &result.interrupted)) {
      return fail(ExitCodeOf(fault->kind), fault->message, fault->portFailed);
    }
    entry.saved = !result.interrupted;
  }
  return result;
}

}  // namespace owtool
