#include "bus_model.h"

#include <algorithm>
#include <utility>

namespace owsim {
namespace {

// Line timing, in microseconds.
constexpr double kResetMinUs = 480;      // a low this long resets every device
constexpr double kPresenceWaitUs = 30;   // devices wait this long after the reset ends ...
constexpr double kPresenceLowUs = 120;   // ... then hold the line low this long
constexpr double kSampleUs = 30;         // devices sample the master's bit this long after the edge
constexpr double kHoldUs = 30;           // a device sending a 0 holds the line this long

}  // namespace

// ---- The line --------------------------------------------------------------

Thermometer& BusModel::Attach(DeviceKind kind, const RomCode& rom, double celsius, const DeviceOptions& options) {
  auto device = std::make_unique<Thermometer>(kind, rom, celsius, options);
  Thermometer& ref = *device;
  devices_.push_back(std::move(device));
  return ref;
}

void BusModel::Attach(std::unique_ptr<Device> device) { devices_.push_back(std::move(device)); }

bool BusModel::Detach(const RomCode& rom) {
  const auto it = std::find_if(devices_.begin(), devices_.end(),
                               [&rom](const std::unique_ptr<Device>& d) { return d->Rom() == rom; });
  if (it == devices_.end()) return false;
  devices_.erase(it);
  return true;
}

Thermometer* BusModel::Find(const RomCode& rom) {
  for (auto& d : devices_) {
    if (d->Rom() == rom) return dynamic_cast<Thermometer*>(d.get());
  }
  return nullptr;
}

bool BusModel::BrownOut(const std::optional<RomCode>& rom, unsigned conversions, BrownOutEnding ending) {
  if (rom) {
    Thermometer* t = Find(*rom);
    if (t != nullptr) t->BrownOut(conversions, ending);
    return t != nullptr;
  }
  for (auto& d : devices_) {
    if (auto* t = dynamic_cast<Thermometer*>(d.get())) t->BrownOut(conversions, ending);
  }
  return true;
}

// A parasite-powered part draws its supply from the line, so it has power
// only while the line is held up strongly enough: it completes a conversion
// or an EEPROM write only if the line stays up for all of it. Every reset and
// time slot starts with a low, which takes the supply away. Between them,
// what holds the line up is the adapter's: a passive adapter's idle line
// powers the parts (so a client that leaves the line idle while they work
// loses nothing), an active master's weak pull-up does not, and only its
// strong pull-up does (ParasiteSupply).
void BusModel::CutParasiteSupply(std::uint64_t atUs) {
  for (auto& d : devices_) {
    if (d->ParasitePowered()) stats_.parasiteLosses += d->SupplyCut(atUs);
  }
}

// The weak pull-up has held the line alone since weakSinceUs_: the parts'
// own reserve lasts kStrongPullUpDelayUs, and then their work is lost (or
// sooner, if the master pulls the line low before that).
void BusModel::EndWeakPullUp(std::uint64_t atUs) {
  if (!weakSinceUs_) return;
  const auto reserveEndUs = *weakSinceUs_ + static_cast<std::uint64_t>(kStrongPullUpDelayUs);
  weakSinceUs_.reset();
  CutParasiteSupply(std::min(reserveEndUs, atUs));
}

void BusModel::Release(std::uint64_t atUs) {
  if (supply_ == ParasiteSupply::StrongPullUp && !weakSinceUs_) weakSinceUs_ = atUs;
}

void BusModel::StrongPullUp(std::uint64_t fromUs, std::uint64_t toUs) {
  if (weakSinceUs_ && fromUs <= *weakSinceUs_ + static_cast<std::uint64_t>(kStrongPullUpDelayUs)) {
    weakSinceUs_.reset();  // in time: the parts never went without
  } else {
    EndWeakPullUp(fromUs);
  }
  if (HeldLow()) CutParasiteSupply(fromUs);  // no pull-up lifts a line held low
  Release(toUs);
}

void BusModel::Settle(std::uint64_t nowUs) {
  if (weakSinceUs_ && *weakSinceUs_ + static_cast<std::uint64_t>(kStrongPullUpDelayUs) <= nowUs) EndWeakPullUp(nowUs);
}

bool BusModel::HeldLow() const {
  return shorted_ || std::any_of(devices_.begin(), devices_.end(),
                                 [](const std::unique_ptr<Device>& d) { return d->HoldsLineLow(); });
}

struct BusModel::Interval {
  double from;
  double to;
  bool Covers(double t) const { return t >= from && t < to; }
};

// The low stretches of one byte's frame. Ten bits that start low hold at most
// five runs of lows, and every slot or reset adds at most one hold by the
// devices (all of them hold alike), so a fixed array does: the model runs for
// every byte a client writes, and allocates nothing for it.
struct BusModel::Lows {
  static constexpr std::size_t kMax = 5;
  std::array<Interval, kMax> spans{};
  std::size_t count = 0;

  void Add(Interval i) {
    if (count < kMax) spans[count++] = i;
  }
  bool Covers(double t) const {
    return std::any_of(spans.begin(), spans.begin() + count, [t](const Interval& i) { return i.Covers(t); });
  }
};

// The lows of the master's frame: start bit low, data bits least significant
// first (a 0 holds the line low), stop bit released; neighbouring lows run
// together into one.
BusModel::Lows BusModel::MasterLows(std::uint8_t sent, double bitUs) {
  bool masterLow[10];
  masterLow[0] = true;
  for (int i = 0; i < 8; ++i) masterLow[i + 1] = ((sent >> i) & 1) == 0;
  masterLow[9] = false;

  Lows master;
  for (int i = 0; i < 10; ++i) {
    if (!masterLow[i]) continue;
    if (master.count > 0 && master.spans[master.count - 1].to == i * bitUs) {
      master.spans[master.count - 1].to = (i + 1) * bitUs;
    } else {
      master.Add({i * bitUs, (i + 1) * bitUs});
    }
  }
  return master;
}

// A low long enough resets every device; any device there answers with its
// presence pulse once the low ends.
void BusModel::ResetPulse(const Interval& low, std::uint64_t atUs, Lows* held) {
  ++stats_.resets;
  decode_ = Decode::RomCommand;
  decodeBits_ = 0;
  bool present = false;
  for (auto& d : devices_) present = d->Reset(atUs) || present;  // every device hears the reset
  if (present) {
    ++stats_.presences;
    held->Add({low.to + kPresenceWaitUs, low.to + kPresenceWaitUs + kPresenceLowUs});
  }
}

// A shorter low starts a time slot: the devices may hold the line to send a 0,
// then sample it; the master's own bit is decoded for the statistics.
void BusModel::TimeSlot(const Interval& low, const Lows& master, std::uint64_t atUs, Lows* held) {
  ++stats_.slots;
  bool anyHolds = false;
  for (auto& d : devices_) anyHolds = d->Drive(atUs) || anyHolds;  // every device hears the edge
  if (anyHolds) held->Add({low.from, low.from + kHoldUs});
  const double sampleAt = low.from + kSampleUs;
  const bool lineHigh = !master.Covers(sampleAt) && !held->Covers(sampleAt);
  for (auto& d : devices_) d->Sample(lineHigh, atUs);
  DecodeMasterBit(!master.Covers(sampleAt));
}

// What the adapter reads back: a 1 for each data bit whose centre finds the
// line released by the master and by every device.
std::uint8_t BusModel::ReadEcho(const Lows& master, const Lows& held, double bitUs) {
  std::uint8_t echo = 0;
  for (int i = 0; i < 8; ++i) {
    const double centre = (i + 1.5) * bitUs;
    if (!master.Covers(centre) && !held.Covers(centre)) echo = static_cast<std::uint8_t>(echo | (1u << i));
  }
  return echo;
}

std::uint8_t BusModel::Echo(std::uint32_t baud, std::uint8_t sent, std::uint64_t nowUs) {
  ++stats_.bytes;
  if (lastBaud_ != 0 && baud != lastBaud_) ++stats_.speedSwitches;
  lastBaud_ = baud;
  if (baud == 0) return 0x00;
  if (HeldLow()) {
    CutParasiteSupply(nowUs);
    return 0x00;
  }

  const double bitUs = 1e6 / baud;
  const Lows master = MasterLows(sent, bitUs);
  Lows held;  // lows driven by devices
  MasterLow(master, nowUs, &held);
  return ReadEcho(master, held, bitUs);
}

// What the devices make of the master's lows, each measured from nowUs: a
// low long enough resets them, a shorter one starts a time slot.
void BusModel::MasterLow(const Lows& master, std::uint64_t nowUs, Lows* held) {
  for (std::size_t n = 0; n < master.count; ++n) {
    const Interval& low = master.spans[n];
    const auto atUs = nowUs + static_cast<std::uint64_t>(low.from);
    CutParasiteSupply(atUs);
    if (low.to - low.from >= kResetMinUs) {
      ResetPulse(low, atUs, held);
    } else if (!held->Covers(low.from)) {  // a fall while a device holds the line low is no edge at all
      TimeSlot(low, master, atUs, held);
    }
  }
}

std::uint8_t BusModel::DriveLow(std::uint64_t atUs, double lowUs, double activityUs, const double* samplesUs,
                                std::size_t count) {
  EndWeakPullUp(atUs);
  const auto endUs = atUs + static_cast<std::uint64_t>(activityUs);
  if (HeldLow()) {
    CutParasiteSupply(atUs);
    Release(endUs);
    return 0x00;
  }
  Lows master;
  master.Add({0, lowUs});
  Lows held;
  MasterLow(master, atUs, &held);
  std::uint8_t levels = 0;
  for (std::size_t i = 0; i < count && i < 8; ++i) {
    if (!master.Covers(samplesUs[i]) && !held.Covers(samplesUs[i])) levels = static_cast<std::uint8_t>(levels | (1u << i));
  }
  Release(endUs);
  return levels;
}

void BusModel::DecodeMasterBit(bool bit) {
  if (decode_ == Decode::Off) return;
  decodeByte_ = static_cast<std::uint8_t>((decodeByte_ >> 1) | (bit ? 0x80 : 0));
  ++decodeBits_;
  if (decode_ == Decode::MatchCode) {
    if (decodeBits_ == 64) {
      decode_ = Decode::FunctionCommand;
      decodeBits_ = 0;
    }
    return;
  }
  if (decodeBits_ < 8) return;
  decodeBits_ = 0;
  if (decode_ == Decode::FunctionCommand) {
    ++stats_.functionCommands[decodeByte_];
    decode_ = Decode::Off;
    return;
  }
  ++stats_.romCommands[decodeByte_];
  decode_ = decodeByte_ == 0xCC ? Decode::FunctionCommand : decodeByte_ == 0x55 ? Decode::MatchCode : Decode::Off;
}

}  // namespace owsim
