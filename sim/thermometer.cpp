#include "thermometer.h"

#include <algorithm>
#include <cmath>

namespace owsim {
namespace {

// Copy Scratchpad's EEPROM write, by the DS18B20 and DS18S20 data sheets.
constexpr std::uint64_t kCopyUs = 10'000;

// Bytes a Write Scratchpad takes, by how it lands.
std::size_t BytesWritten(ScratchpadWrite write) {
  switch (write) {
    case ScratchpadWrite::AlarmsOnly: return 2;
    case ScratchpadWrite::AlarmsAndConfig: return 3;
    case ScratchpadWrite::SpillsIntoSix: return 5;
    case ScratchpadWrite::None: break;
  }
  return 0;
}

}  // namespace

Thermometer::Thermometer(DeviceKind kind, const RomCode& rom, double celsius, const DeviceOptions& options)
    : part_(&PartOf(kind)), rom_(rom), celsius_(celsius), options_(options), eeprom_(part_->eeprom) {
  PowerUp();
}

bool Thermometer::Unpowered() const {
  return options_.parasite && part_->parasite != OnParasitePower::Works;
}

bool Thermometer::HoldsLineLow() const {
  return options_.parasite && part_->parasite == OnParasitePower::HoldsLineLow;
}

std::uint8_t Thermometer::ConfigurationFrom(std::uint8_t value) const {
  // Only the resolution bits can be written or recalled; the rest is fixed
  // or hard-wired.
  switch (part_->configuration) {
    case Configuration::Resolution: return static_cast<std::uint8_t>((value & 0x60) | 0x1F);
    case Configuration::FixedAt12Bits: return 0x7F;
    case Configuration::AddressPins: return static_cast<std::uint8_t>((value & 0x60) | 0x10 | (options_.address & 0x0F));
    case Configuration::AddressOnly: return static_cast<std::uint8_t>(0xF0 | (options_.address & 0x0F));
    case Configuration::None: break;
  }
  return pad_[4];
}

void Thermometer::PowerUp() {
  // The part's power-up bytes; TH, TL and the configuration from the EEPROM.
  // On a genuine DS18B20 byte 6 then holds 0x0C, which no conversion leaves
  // there at 85.0: that is how a reader tells the two apart.
  std::copy(part_->powerUp.begin(), part_->powerUp.end(), pad_.begin());
  if (part_->hasEeprom) {
    pad_[2] = eeprom_[0];
    pad_[3] = eeprom_[1];
  }
  pad_[4] = ConfigurationFrom(part_->hasEeprom ? eeprom_[2] : pad_[4]);
  pad_[8] = 0;
}

int Thermometer::Resolution() const { return part_->layout == Layout::Sixteenths ? 9 + ((pad_[4] >> 5) & 3) : 12; }

std::int32_t Thermometer::RawReading() const {
  const double clamped = std::clamp(celsius_, part_->minCelsius, part_->maxCelsius);
  switch (part_->layout) {
    case Layout::Sixteenths: {
      const double step = static_cast<double>(1 << (12 - Resolution()));  // sixteenths per step
      return static_cast<std::int32_t>(std::llround(clamped * 16.0 / step) * static_cast<long long>(step));
    }
    case Layout::HalfDegrees: return static_cast<std::int32_t>(std::llround(clamped * 2.0));
    case Layout::Thermocouple: return static_cast<std::int32_t>(std::llround(clamped * 4.0));  // quarter degrees
  }
  return 0;
}

std::uint8_t Thermometer::CountRemain() const {
  // A reader computes TEMP_READ - 0.25 + (16 - COUNT_REMAIN) / 16, where
  // TEMP_READ drops the half-degree bit.
  const std::int32_t whole = RawReading() >> 1;
  const double clamped = std::clamp(celsius_, part_->minCelsius, part_->maxCelsius);
  const long long above = std::llround((clamped - whole + 0.25) * 16.0);
  return static_cast<std::uint8_t>(16 - std::clamp(above, 0LL, 16LL));
}

double Thermometer::ConvertedValue() const {
  const std::int32_t raw = RawReading();
  switch (part_->layout) {
    case Layout::Sixteenths: return raw / 16.0;
    case Layout::HalfDegrees: return (raw >> 1) - 0.25 + (16 - CountRemain()) / 16.0;
    case Layout::Thermocouple: return raw / 4.0;
  }
  return 0;
}

void Thermometer::Latch() {
  if (brownOuts_ > 0) {
    --brownOuts_;
    if (brownOutEnding_ == BrownOutEnding::Unfinished07FF && part_->unfinishedReads07FF) {
      pad_[0] = 0xFF;
      pad_[1] = 0x07;
      pad_[6] = 0x0C;
    } else {
      PowerUp();
    }
    return;
  }
  ++supply_.conversionsCompleted;
  const auto raw = static_cast<std::uint16_t>(RawReading());
  if (part_->layout == Layout::Thermocouple) {
    // The fault bit sits below the 14 temperature bits; the cold junction's
    // three fault flags below its 12. The data sheet leaves the temperature
    // of a faulty thermocouple undefined: the model keeps converting it.
    const bool faulty = options_.fault != ThermocoupleFault::None;
    const auto thermocouple = static_cast<std::uint16_t>((raw << 2) | (faulty ? 1 : 0));
    const double cold = std::clamp(options_.coldJunction, -128.0, 127.9375);
    const auto junction = static_cast<std::uint16_t>(static_cast<std::uint16_t>(std::llround(cold * 16.0)) << 4);
    std::uint8_t flags = 0;
    if (options_.fault == ThermocoupleFault::Open) flags = 0x01;
    if (options_.fault == ThermocoupleFault::ShortToGround) flags = 0x02;
    if (options_.fault == ThermocoupleFault::ShortToVdd) flags = 0x04;
    pad_[0] = static_cast<std::uint8_t>(thermocouple & 0xFF);
    pad_[1] = static_cast<std::uint8_t>(thermocouple >> 8);
    pad_[2] = static_cast<std::uint8_t>((junction & 0xF0) | flags);
    pad_[3] = static_cast<std::uint8_t>(junction >> 8);
    return;
  }
  pad_[0] = static_cast<std::uint8_t>(raw & 0xFF);
  pad_[1] = static_cast<std::uint8_t>(raw >> 8);
  switch (part_->byte6) {
    case Byte6::CountRemain: pad_[6] = CountRemain(); break;
    // A genuine DS18B20 leaves 0x10 less the fraction's sixteenths, so 0x10
    // after any whole degree.
    case Byte6::CountsDown: pad_[6] = static_cast<std::uint8_t>(0x10 - (raw & 0x0F)); break;
    case Byte6::Unchanged: break;
  }
}

std::uint64_t Thermometer::ConversionUs() const {
  const std::uint64_t full = part_->byResolution ? part_->conversionUs >> (12 - Resolution()) : part_->conversionUs;
  return static_cast<std::uint64_t>(static_cast<double>(full) * conversionScale_);
}

std::uint64_t Thermometer::CopyUs() const {
  return static_cast<std::uint64_t>(static_cast<double>(kCopyUs) * conversionScale_);
}

void Thermometer::Settle(std::uint64_t nowUs) {
  // What ended first happens first: a conversion that ends in a power-up
  // reload must see an EEPROM write that finished before it.
  for (;;) {
    const bool copyDue = copying_ && nowUs >= copyEndUs_;
    const bool conversionDue = converting_ && nowUs >= conversionEndUs_;
    if (copyDue && (!conversionDue || copyEndUs_ <= conversionEndUs_)) {
      copying_ = false;
      eeprom_ = copied_;
      ++supply_.copiesCompleted;
    } else if (conversionDue) {
      converting_ = false;
      Latch();
    } else {
      return;
    }
  }
}

// The line stopped powering a parasite-powered part. Work due by now has
// finished; what was still under way is lost. A conversion cut short leaves
// the scratchpad as it was (the last result, or the power-up value). An
// EEPROM write cut short leaves the EEPROM as it was: of what a real part may
// do (keep the old cells, or half-write them) the model takes the outcome a
// reader can tell for certain, the settings not kept.
unsigned Thermometer::SupplyCut(std::uint64_t nowUs) {
  Settle(nowUs);
  unsigned lost = 0;
  if (converting_) {
    converting_ = false;
    ++supply_.conversionsLost;
    ++lost;
  }
  if (copying_) {
    copying_ = false;
    ++supply_.copiesLost;
    ++lost;
  }
  return lost;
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

bool Thermometer::Reset(std::uint64_t nowUs) {
  Settle(nowUs);
  shift_ = 0;
  bitCount_ = 0;
  rx_.clear();
  if (Unpowered()) {
    phase_ = Phase::Idle;
    return false;
  }
  phase_ = Phase::RomCommand;
  return true;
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
      // Read slots answer 0 while the conversion runs, 1 once it is done. A
      // parasite-powered part has no power to spare for it: it reads done at once.
      Settle(nowUs);
      return converting_ && !options_.parasite;
    case Phase::PowerSupply:
      // Parasite-powered parts hold the read slots low until the next reset.
      return options_.parasite;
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
      TakeWrittenByte(byte);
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
  const bool memory = part_->write != ScratchpadWrite::None;  // a part with TH, TL and an EEPROM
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
    case 0x4E:  // Write Scratchpad
      rx_.clear();
      phase_ = memory ? Phase::Receive : Phase::Idle;
      break;
    case 0x48:  // Copy Scratchpad: the EEPROM takes the data sheet's write time
      if (!memory) {
        phase_ = Phase::Idle;
        break;
      }
      copied_ = {pad_[2], pad_[3], part_->configuration == Configuration::None ? eeprom_[2] : pad_[4]};
      copying_ = true;
      copyEndUs_ = nowUs + CopyUs();
      Settle(nowUs);
      phase_ = Phase::Done;
      break;
    case 0xB8:  // Recall E2
      if (!memory) {
        phase_ = Phase::Idle;
        break;
      }
      pad_[2] = eeprom_[0];
      pad_[3] = eeprom_[1];
      pad_[4] = ConfigurationFrom(eeprom_[2]);
      phase_ = Phase::Done;
      break;
    case 0xB4:  // Read Power Supply
      phase_ = Phase::PowerSupply;
      break;
    default:
      phase_ = Phase::Idle;
      break;
  }
}

void Thermometer::TakeWrittenByte(std::uint8_t byte) {
  rx_.push_back(byte);
  const std::size_t n = rx_.size();
  if (part_->write == ScratchpadWrite::SpillsIntoSix) {
    // Each byte lands as it comes: the configuration also into byte 6, and
    // a fourth and fifth byte into bytes 6 and 7.
    if (n == 1) pad_[2] = byte;
    if (n == 2) pad_[3] = byte;
    if (n == 3) {
      pad_[4] = ConfigurationFrom(byte);
      pad_[6] = byte;
    }
    if (n == 4) pad_[6] = byte;
    if (n == 5) pad_[7] = byte;
  } else if (n == BytesWritten(part_->write)) {
    // The data sheet's parts take the bytes once all have come.
    pad_[2] = rx_[0];
    pad_[3] = rx_[1];
    if (n == 3) pad_[4] = ConfigurationFrom(rx_[2]);
  }
  if (n == BytesWritten(part_->write)) {
    rx_.clear();
    phase_ = Phase::Done;
  }
}

}  // namespace owsim
