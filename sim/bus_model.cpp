#include "bus_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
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

std::uint8_t Crc8(const std::uint8_t* data, std::size_t size) {
  std::uint8_t crc = 0;
  for (std::size_t i = 0; i < size; ++i) {
    std::uint8_t byte = data[i];
    for (int bit = 0; bit < 8; ++bit) {
      const bool mix = ((crc ^ byte) & 1) != 0;
      crc = static_cast<std::uint8_t>(crc >> 1);
      if (mix) crc ^= 0x8C;
      byte = static_cast<std::uint8_t>(byte >> 1);
    }
  }
  return crc;
}

RomCode MakeRomCode(std::uint8_t family, std::uint64_t serial) {
  RomCode rom{};
  rom[0] = family;
  for (int i = 0; i < 6; ++i) rom[1 + i] = static_cast<std::uint8_t>(serial >> (8 * i));
  rom[7] = Crc8(rom.data(), 7);
  return rom;
}

std::string RomToString(const RomCode& rom) {
  std::string text;
  char hex[3];
  for (std::uint8_t b : rom) {
    std::snprintf(hex, sizeof hex, "%02X", b);
    text += hex;
  }
  return text;
}

std::optional<RomCode> RomFromString(const std::string& text) {
  if (text.size() != 16) return std::nullopt;
  RomCode rom{};
  for (std::size_t i = 0; i < 8; ++i) {
    unsigned value = 0;
    for (std::size_t j = 0; j < 2; ++j) {
      const char c = text[2 * i + j];
      unsigned digit;
      if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
      else return std::nullopt;
      value = value * 16 + digit;
    }
    rom[i] = static_cast<std::uint8_t>(value);
  }
  return rom;
}

// ---- Thermometer ---------------------------------------------------------

Thermometer::Thermometer(DeviceKind kind, const RomCode& rom, double celsius)
    : kind_(kind), rom_(rom), celsius_(celsius) {
  PowerOn();
}

void Thermometer::PowerOn() {
  // 85.0 until the first conversion ends; TH, TL and the configuration come
  // from the EEPROM. On the DS18B20, byte 6 then holds 0x0C, which no
  // conversion leaves there at 85.0: that is how a reader tells the two apart.
  if (kind_ == DeviceKind::DS18B20) {
    pad_ = {0x50, 0x05, eeprom_[0], eeprom_[1], eeprom_[2], 0xFF, 0x0C, 0x10, 0};
  } else {
    pad_ = {0xAA, 0x00, eeprom_[0], eeprom_[1], 0xFF, 0xFF, 0x0C, 0x10, 0};
  }
}

std::int32_t Thermometer::RawReading() const {
  if (kind_ == DeviceKind::DS18B20) {
    const int resolution = 9 + ((pad_[4] >> 5) & 3);
    const double step = static_cast<double>(1 << (12 - resolution));  // sixteenths per step
    const double clamped = std::clamp(celsius_, -55.0, 125.0);
    return static_cast<std::int32_t>(std::llround(clamped * 16.0 / step) * static_cast<long long>(step));
  }
  const double clamped = std::clamp(celsius_, -55.0, 125.0);
  return static_cast<std::int32_t>(std::llround(clamped * 2.0));  // half degrees
}

std::uint8_t Thermometer::CountRemain() const {
  // A reader computes TEMP_READ - 0.25 + (16 - COUNT_REMAIN) / 16, where
  // TEMP_READ drops the half-degree bit.
  const std::int32_t whole = RawReading() >> 1;
  const double clamped = std::clamp(celsius_, -55.0, 125.0);
  const long long above = std::llround((clamped - whole + 0.25) * 16.0);
  return static_cast<std::uint8_t>(16 - std::clamp(above, 0LL, 16LL));
}

double Thermometer::ConvertedValue() const {
  const std::int32_t raw = RawReading();
  if (kind_ == DeviceKind::DS18B20) return raw / 16.0;
  return (raw >> 1) - 0.25 + (16 - CountRemain()) / 16.0;
}

void Thermometer::Latch() {
  if (brownOuts_ > 0) {
    --brownOuts_;
    PowerOn();
    return;
  }
  const auto raw = static_cast<std::uint16_t>(RawReading());
  pad_[0] = static_cast<std::uint8_t>(raw & 0xFF);
  pad_[1] = static_cast<std::uint8_t>(raw >> 8);
  // The DS18S20 keeps COUNT_REMAIN there; a genuine DS18B20 leaves 0x10 less
  // the fraction's sixteenths, so 0x10 after any whole degree.
  pad_[6] = kind_ == DeviceKind::DS18S20 ? CountRemain() : static_cast<std::uint8_t>(0x10 - (raw & 0x0F));
}

std::uint64_t Thermometer::ConversionUs() const {
  std::uint64_t full = 750000;
  if (kind_ == DeviceKind::DS18B20) {
    const int resolution = 9 + ((pad_[4] >> 5) & 3);
    full = 93750ull << (resolution - 9);
  }
  return static_cast<std::uint64_t>(static_cast<double>(full) * conversionScale_);
}

void Thermometer::Settle(std::uint64_t nowUs) {
  if (converting_ && nowUs >= conversionEndUs_) {
    converting_ = false;
    Latch();
  }
}

std::array<std::uint8_t, 9> Thermometer::Scratchpad(std::uint64_t nowUs) {
  Settle(nowUs);
  pad_[8] = Crc8(pad_.data(), 8);
  return pad_;
}

void Thermometer::Transmit(const std::uint8_t* bytes, std::size_t count) {
  txBits_.clear();
  txPos_ = 0;
  for (std::size_t i = 0; i < count; ++i) {
    for (int bit = 0; bit < 8; ++bit) txBits_.push_back(((bytes[i] >> bit) & 1) != 0);
  }
}

void Thermometer::Reset(std::uint64_t nowUs) {
  Settle(nowUs);
  phase_ = Phase::RomCommand;
  shift_ = 0;
  bitCount_ = 0;
  rx_.clear();
}

bool Thermometer::Drive(std::uint64_t nowUs) {
  switch (phase_) {
    case Phase::Search: {
      const bool bit = ((rom_[searchBit_ / 8] >> (searchBit_ % 8)) & 1) != 0;
      if (searchSlot_ == 0) return !bit;  // the bit: a 0 holds the line
      if (searchSlot_ == 1) return bit;   // its complement
      return false;                       // the master writes the direction
    }
    case Phase::ReadRom:
    case Phase::Transmit:
      return txPos_ < txBits_.size() && !txBits_[txPos_];
    case Phase::Busy:
      // Read slots answer 0 while the conversion runs, 1 once it is done.
      Settle(nowUs);
      return converting_;
    default:
      return false;
  }
}

void Thermometer::Sample(bool lineHigh, std::uint64_t nowUs) {
  switch (phase_) {
    case Phase::RomCommand:
    case Phase::MatchRom:
    case Phase::FunctionCommand:
    case Phase::Receive:
      ReceiveBit(lineHigh, nowUs);
      break;
    case Phase::Search:
      if (searchSlot_ < 2) {
        ++searchSlot_;
        break;
      }
      {
        const bool bit = ((rom_[searchBit_ / 8] >> (searchBit_ % 8)) & 1) != 0;
        if (lineHigh != bit) {
          phase_ = Phase::Idle;  // the master went the other way: out until the next reset
          break;
        }
        searchSlot_ = 0;
        if (++searchBit_ == 64) {
          phase_ = Phase::FunctionCommand;
          bitCount_ = 0;
        }
      }
      break;
    case Phase::ReadRom:
    case Phase::Transmit:
      if (txPos_ < txBits_.size()) ++txPos_;
      if (txPos_ == txBits_.size() && phase_ == Phase::ReadRom) {
        phase_ = Phase::FunctionCommand;
        bitCount_ = 0;
      }
      break;
    default:
      break;
  }
}

void Thermometer::ReceiveBit(bool bit, std::uint64_t nowUs) {
  shift_ = static_cast<std::uint8_t>((shift_ >> 1) | (bit ? 0x80 : 0));
  if (++bitCount_ < 8) return;
  bitCount_ = 0;
  const std::uint8_t byte = shift_;
  switch (phase_) {
    case Phase::RomCommand:
      BeginRomCommand(byte);
      break;
    case Phase::MatchRom:
      TakeMatchRomByte(byte);
      break;
    case Phase::FunctionCommand:
      BeginFunction(byte, nowUs);
      break;
    case Phase::Receive:
      rx_.push_back(byte);
      if (rx_.size() == rxWanted_) FinishReceive();
      break;
    default:
      break;
  }
}

void Thermometer::BeginRomCommand(std::uint8_t command) {
  switch (command) {
    case 0xF0:  // Search ROM
      phase_ = Phase::Search;
      searchBit_ = 0;
      searchSlot_ = 0;
      break;
    case 0x33:  // Read ROM
      Transmit(rom_.data(), rom_.size());
      phase_ = Phase::ReadRom;
      break;
    case 0x55:  // Match ROM
      rx_.clear();
      phase_ = Phase::MatchRom;
      break;
    case 0xCC:  // Skip ROM
      phase_ = Phase::FunctionCommand;
      break;
    default:
      phase_ = Phase::Idle;
      break;
  }
}

// Match ROM: after the eighth byte, the device whose code it was waits for a
// function command; every other one stays out until the next reset.
void Thermometer::TakeMatchRomByte(std::uint8_t byte) {
  rx_.push_back(byte);
  if (rx_.size() == rom_.size()) {
    phase_ = std::equal(rx_.begin(), rx_.end(), rom_.begin()) ? Phase::FunctionCommand : Phase::Idle;
    rx_.clear();
  }
}

void Thermometer::BeginFunction(std::uint8_t command, std::uint64_t nowUs) {
  Settle(nowUs);
  switch (command) {
    case 0x44:  // Convert T
      converting_ = true;
      conversionEndUs_ = nowUs + ConversionUs();
      Settle(nowUs);
      phase_ = Phase::Busy;
      break;
    case 0xBE: {  // Read Scratchpad
      const auto pad = Scratchpad(nowUs);
      Transmit(pad.data(), pad.size());
      phase_ = Phase::Transmit;
      break;
    }
    case 0x4E:  // Write Scratchpad: TH, TL and, on the DS18B20, the configuration
      rx_.clear();
      rxWanted_ = kind_ == DeviceKind::DS18B20 ? 3 : 2;
      phase_ = Phase::Receive;
      break;
    case 0x48:  // Copy Scratchpad
      eeprom_[0] = pad_[2];
      eeprom_[1] = pad_[3];
      if (kind_ == DeviceKind::DS18B20) eeprom_[2] = pad_[4];
      phase_ = Phase::Done;
      break;
    case 0xB8:  // Recall E2
      pad_[2] = eeprom_[0];
      pad_[3] = eeprom_[1];
      if (kind_ == DeviceKind::DS18B20) pad_[4] = eeprom_[2];
      phase_ = Phase::Done;
      break;
    case 0xB4:  // Read Power Supply: externally powered, so read slots give 1
      phase_ = Phase::Done;
      break;
    default:
      phase_ = Phase::Idle;
      break;
  }
}

void Thermometer::FinishReceive() {
  pad_[2] = rx_[0];
  pad_[3] = rx_[1];
  // Only the resolution bits of the configuration register can be written.
  if (kind_ == DeviceKind::DS18B20) pad_[4] = static_cast<std::uint8_t>((rx_[2] & 0x60) | 0x1F);
  rx_.clear();
  phase_ = Phase::Done;
}

// ---- The line --------------------------------------------------------------

Thermometer& BusModel::Attach(DeviceKind kind, const RomCode& rom, double celsius) {
  auto device = std::make_unique<Thermometer>(kind, rom, celsius);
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

bool BusModel::BrownOut(const std::optional<RomCode>& rom, unsigned conversions) {
  if (rom) {
    Thermometer* t = Find(*rom);
    if (t != nullptr) t->BrownOut(conversions);
    return t != nullptr;
  }
  for (auto& d : devices_) {
    if (auto* t = dynamic_cast<Thermometer*>(d.get())) t->BrownOut(conversions);
  }
  return true;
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
  for (auto& d : devices_) d->Reset(atUs);
  if (!devices_.empty()) {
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
  if (shorted_ || baud == 0) return 0x00;

  const double bitUs = 1e6 / baud;
  const Lows master = MasterLows(sent, bitUs);
  Lows held;  // lows driven by devices
  for (std::size_t n = 0; n < master.count; ++n) {
    const Interval& low = master.spans[n];
    const auto atUs = nowUs + static_cast<std::uint64_t>(low.from);
    if (low.to - low.from >= kResetMinUs) {
      ResetPulse(low, atUs, &held);
    } else if (!held.Covers(low.from)) {  // a fall while a device holds the line low is no edge at all
      TimeSlot(low, master, atUs, &held);
    }
  }
  return ReadEcho(master, held, bitUs);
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
