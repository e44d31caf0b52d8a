#include "thermometer_bus.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace thermometer {
namespace {

// Resets the bus, then in one exchange selects one part (or all), sends the
// family's command and its data, and reads readCount bytes. Returns the
// reset's fault; or, when the exchange failed, SlotFault with `addressing`
// while the command was not yet through and `doing` after it.
std::optional<onewire::BusFault> Transact(onewire::Bus& bus, const std::optional<onewire::RomCode>& rom,
                                          std::uint8_t function, const std::vector<std::uint8_t>& data,
                                          std::uint8_t* reads, std::size_t readCount, const char* addressing,
                                          const char* doing) {
  if (std::optional<onewire::BusFault> fault = onewire::ResetWithPresence(bus)) return fault;
  std::vector<std::uint8_t> writes = onewire::SelectBytes(rom);
  writes.push_back(function);
  const std::size_t commandEnds = writes.size();
  writes.insert(writes.end(), data.begin(), data.end());
  std::size_t completed = 0;
  if (!bus.Exchange(writes.data(), writes.size(), reads, readCount, &completed)) {
    return onewire::SlotFault(bus.TakeLastError(), completed < commandEnds ? addressing : doing);
  }
  return std::nullopt;
}

// Transact for a command that is all the exchange: one text for its failures.
std::optional<onewire::BusFault> Address(onewire::Bus& bus, const std::optional<onewire::RomCode>& rom,
                                         std::uint8_t function, const char* doing) {
  return Transact(bus, rom, function, {}, nullptr, 0, doing, doing);
}

}  // namespace

std::optional<onewire::BusFault> StartConversion(onewire::Bus& bus, const std::optional<onewire::RomCode>& only) {
  return Address(bus, only, ds18x20::kConvertT, "starting the conversion failed");
}

ConversionEnd WaitForConversion(onewire::Bus& bus, onewire::Pacer& pacer, std::uint32_t limitMs,
                                onewire::BusFault* fault) {
  const std::uint64_t deadline = pacer.NowMs() + limitMs;
  // A conversion that has begun takes at least half its longest time (a
  // DS18B20 at 12 bits runs 500 to 750 ms), so the first pause waits that
  // out; then the pauses start small again and double.
  const std::uint32_t conversionMs = limitMs > kConversionMarginMs ? limitMs - kConversionMarginMs : limitMs;
  std::uint32_t pause = std::max(kConversionPollMs, conversionMs / 2);
  bool first = true;
  for (;;) {
    std::uint8_t slots = 0;
    if (bus.Receive(&slots)) {
      if (slots == 0xFF) return ConversionEnd::Done;
    } else {
      const std::int32_t error = bus.TakeLastError();
      if (error == ErrPortIo) {
        *fault = onewire::SlotFault(error, "waiting for the conversion failed");
        return ConversionEnd::PortFailed;
      }
    }
    const std::uint64_t now = pacer.NowMs();
    if (now >= deadline) return ConversionEnd::TimedOut;
    // Never past the bound: the last poll comes at it.
    if (!pacer.SleepMs(static_cast<std::uint32_t>(std::min<std::uint64_t>(pause, deadline - now)))) {
      return ConversionEnd::Interrupted;
    }
    pause = first ? kConversionPollMs : std::min(pause * 2, kConversionPollMostMs);
    first = false;
  }
}

ScratchpadRead ReadScratchpad(onewire::Bus& bus, const std::optional<onewire::RomCode>& rom) {
  ScratchpadRead read;
  read.fault = Transact(bus, rom, ds18x20::kReadScratchpad, {}, read.pad.data(), read.pad.size(),
                        "addressing the sensor failed", "reading the scratchpad failed");
  return read;
}

std::uint32_t ParasiteWaitMs(std::uint32_t conversionMs) {
  return conversionMs + (conversionMs * kParasiteMarginPercent + 99) / 100;
}

std::optional<onewire::BusFault> ReadPowerSupply(onewire::Bus& bus, const std::optional<onewire::RomCode>& rom,
                                                 bool* parasite) {
  *parasite = false;
  const char* doing = "asking the sensors' power supply failed";
  std::uint8_t slots = 0xFF;
  if (std::optional<onewire::BusFault> fault =
          Transact(bus, rom, ds18x20::kReadPowerSupply, {}, &slots, 1, doing, doing)) {
    return fault;
  }
  *parasite = slots != 0xFF;
  return std::nullopt;
}

std::optional<onewire::BusFault> FindParasites(onewire::Bus& bus, const std::vector<onewire::RomCode>& thermometers,
                                               std::set<onewire::RomCode>* parasites) {
  parasites->clear();
  if (thermometers.empty()) return std::nullopt;
  bool any = false;
  if (std::optional<onewire::BusFault> fault = ReadPowerSupply(bus, std::nullopt, &any)) return fault;
  if (!any) return std::nullopt;
  for (const onewire::RomCode& rom : thermometers) {
    bool parasite = false;
    if (std::optional<onewire::BusFault> fault = ReadPowerSupply(bus, rom, &parasite)) return fault;
    if (parasite) parasites->insert(rom);
  }
  return std::nullopt;
}

namespace {

// Waits with nothing sent. Interrupted when the pacer asked for a stop.
bool IdleFor(onewire::Pacer& pacer, std::uint32_t ms) { return pacer.SleepMs(ms); }

// The polled wait of powered parts, as the round reports it.
void PolledWait(onewire::Bus& bus, onewire::Pacer& pacer, std::uint32_t conversionMs, ConversionRound* round) {
  const std::uint32_t limit = conversionMs + kConversionMarginMs;
  onewire::BusFault fault;
  switch (WaitForConversion(bus, pacer, limit, &fault)) {
    case ConversionEnd::Done: return;
    case ConversionEnd::TimedOut: round->timedOutMs = limit; return;
    case ConversionEnd::Interrupted: round->interrupted = true; return;
    case ConversionEnd::PortFailed: round->fault = std::move(fault); return;
  }
}

}  // namespace

ConversionRound ConvertOne(onewire::Bus& bus, onewire::Pacer& pacer, const ConversionTarget& target) {
  ConversionRound round;
  round.fault = StartConversion(bus, target.rom);
  if (round.fault) return round;
  if (target.parasite) {
    round.interrupted = !IdleFor(pacer, ParasiteWaitMs(target.conversionMs));
  } else {
    PolledWait(bus, pacer, target.conversionMs, &round);
  }
  return round;
}

ConversionRound ConvertAll(onewire::Bus& bus, onewire::Pacer& pacer, const std::vector<ConversionTarget>& targets) {
  ConversionRound round;
  std::uint32_t longest = 0;
  std::size_t parasites = 0;
  for (const ConversionTarget& target : targets) {
    longest = std::max(longest, target.conversionMs);
    if (target.parasite) ++parasites;
  }
  // The strong pull-up of a DS2480B, held from the Convert T until the next
  // call on the bus, carries every parasite-powered part at once.
  if (parasites <= 1 || bus.AdapterKind() == onewire::Adapter::Ds2480b) {
    round.fault = StartConversion(bus, std::nullopt);
    if (round.fault) return round;
    if (parasites == 0) {
      PolledWait(bus, pacer, longest, &round);
    } else {
      round.interrupted = !IdleFor(pacer, ParasiteWaitMs(longest));
    }
    return round;
  }
  // A Skip ROM would start every parasite-powered part at once, more than
  // the pull-up can feed: the powered parts first, one after the other, then
  // each parasite-powered part alone.
  std::uint32_t poweredLongest = 0;
  for (const ConversionTarget& target : targets) {
    if (target.parasite) continue;
    round.fault = StartConversion(bus, target.rom);
    if (round.fault) return round;
    poweredLongest = std::max(poweredLongest, target.conversionMs);
  }
  if (poweredLongest != 0 && !IdleFor(pacer, poweredLongest + kConversionMarginMs)) {
    round.interrupted = true;
    return round;
  }
  for (const ConversionTarget& target : targets) {
    if (!target.parasite) continue;
    round = ConvertOne(bus, pacer, target);
    if (round.fault || round.interrupted) return round;
  }
  return round;
}

std::optional<onewire::BusFault> WriteScratchpad(onewire::Bus& bus, const onewire::RomCode& rom,
                                                 const std::vector<std::uint8_t>& bytes) {
  const char* doing = "writing the scratchpad failed";
  return Transact(bus, rom, ds18x20::kWriteScratchpad, bytes, nullptr, 0, doing, doing);
}

std::optional<onewire::BusFault> CopyScratchpad(onewire::Bus& bus, onewire::Pacer& pacer, const onewire::RomCode& rom,
                                                bool* interrupted) {
  *interrupted = false;
  if (std::optional<onewire::BusFault> fault =
          Address(bus, rom, ds18x20::kCopyScratchpad, "copying the scratchpad to EEPROM failed")) {
    return fault;
  }
  *interrupted = !IdleFor(pacer, ParasiteWaitMs(ds18x20::kCopyScratchpadMs));
  return std::nullopt;
}

}  // namespace thermometer
