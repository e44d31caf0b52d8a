#include "ds18x20.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "wirelink.h"

namespace ds18x20 {
namespace {

constexpr std::uint8_t kFamilyDS18S20 = 0x10;
constexpr std::uint8_t kFamilyDS1822 = 0x22;
constexpr std::uint8_t kFamilyDS18B20 = 0x28;
constexpr std::uint8_t kFamilyDS1825 = 0x3B;  // and the MAX31850
constexpr std::uint8_t kFamilyDS28EA00 = 0x42;

constexpr std::uint8_t kHalfDegreeLayoutBit = 0x80;  // byte 4: reserved 0xFF on a DS18S20
constexpr double kCountPerDegree = 16.0;  // COUNT_PER_C, fixed by the DS18S20
constexpr int kPowerOnRaw = 0x0550;
// What a conversion that lost its power leaves: 127.94 degrees, above any
// part's range.
constexpr int kPowerLostRaw = 0x07FF;
constexpr double kPowerOnCelsius = 85.0;
constexpr std::uint8_t kPowerOnByte6 = 0x0C;
constexpr std::uint32_t kFullConversionMs = 750;
constexpr std::uint32_t kThermocoupleConversionMs = 100;

// MAX31850: the configuration byte's upper four bits are reserved and read 1s.
constexpr std::uint8_t kThermocoupleReservedBits = 0xF0;
constexpr std::uint8_t kThermocoupleFaultBit = 0x01;     // byte 0
constexpr std::uint8_t kThermocoupleOpenBit = 0x01;      // byte 2
constexpr std::uint8_t kThermocoupleShortGndBit = 0x02;  // byte 2
constexpr std::uint8_t kThermocoupleShortVddBit = 0x04;  // byte 2

// The parts that power up reading 85 degrees, and mark it with byte 6 at 0x0C.
bool MarksPowerOn(std::uint8_t family) {
  return family == kFamilyDS18B20 || family == kFamilyDS1822 || family == kFamilyDS1825 || family == kFamilyDS28EA00;
}

// The parts with TH and TL in bytes 2 and 3.
bool HasAlarms(Layout layout) { return layout != Layout::Thermocouple; }

int RawReading(const Scratchpad& pad) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(pad[0] | (pad[1] << 8)));
}

// From 2^52 up every double is a whole number.
constexpr double kFirstWholeOnly = 4503599627370496.0;
constexpr int kMantissaBits = 53;
// Ten times a fraction below 2^59 still fits in 64 bits.
constexpr int kWidestShift = 59;

// Adds one unit in the last place of a string of decimal digits.
void Increment(std::string& digits) {
  for (std::size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return;
    }
    digits[i] = '0';
  }
  digits.insert(digits.begin(), '1');
}

}  // namespace

std::optional<Layout> LayoutOfFamily(std::uint8_t family) {
  switch (family) {
    case kFamilyDS18S20: return Layout::HalfDegree;
    case kFamilyDS1822:
    case kFamilyDS18B20:
    case kFamilyDS1825:
    case kFamilyDS28EA00: return Layout::Sixteenth;
    default: return std::nullopt;
  }
}

Layout LayoutOfScratchpad(const Scratchpad& pad) {
  return (pad[4] & kHalfDegreeLayoutBit) != 0 ? Layout::HalfDegree : Layout::Sixteenth;
}

Fault CheckScratchpad(const Scratchpad& pad, std::uint8_t crc) {
  bool allZero = true;
  bool allOnes = true;
  for (std::uint8_t byte : pad) {
    if (byte != 0) allZero = false;
    if (byte != 0xFF) allOnes = false;
  }
  // Read slots that nobody pulls low read 1s: no sensor answered.
  if (allOnes) return Fault::NoAnswer;
  if (crc != 0) return Fault::CrcMismatch;
  // Nine zero bytes carry a valid CRC, so only this test catches a line held low.
  if (allZero) return Fault::AllZero;
  return Fault::None;
}

Fault CheckScratchpad(const Scratchpad& pad) {
  std::uint8_t crc = 0;
  for (std::uint8_t byte : pad) OWCRC(&crc, byte);
  return CheckScratchpad(pad, crc);
}

double Degrees(Layout layout, const Scratchpad& pad) {
  const int raw = RawReading(pad);
  switch (layout) {
    case Layout::Sixteenth: return raw / 16.0;
    case Layout::Thermocouple: return (raw >> 2) / 4.0;  // bits 15..2, in quarter degrees
    case Layout::HalfDegree: break;
  }
  const double wholeDegrees = std::floor(raw / 2.0);
  const double countRemain = pad[6];
  return wholeDegrees - 0.25 + (kCountPerDegree - countRemain) / kCountPerDegree;
}

int ResolutionBits(Layout layout, const Scratchpad& pad) {
  switch (layout) {
    case Layout::Sixteenth: return 9 + ((pad[4] >> 5) & 3);
    case Layout::Thermocouple: return 14;
    case Layout::HalfDegree: break;
  }
  return 12;
}

Temperature DecodeScratchpad(Layout layout, const Scratchpad& pad) {
  Temperature t;
  t.layout = layout;
  t.fault = CheckScratchpad(pad);
  if (t.fault != Fault::None) return t;
  t.celsius = Degrees(layout, pad);
  t.resolutionBits = ResolutionBits(layout, pad);
  if (HasAlarms(layout)) {
    t.alarms = AlarmLimits{static_cast<std::int8_t>(pad[3]), static_cast<std::int8_t>(pad[2])};
  }
  return t;
}

Layout LayoutOf(std::uint8_t family, const Scratchpad& pad, const ReadingRules& rules) {
  if (family == kFamilyDS1825 && (pad[4] & kThermocoupleReservedBits) == kThermocoupleReservedBits) {
    return Layout::Thermocouple;
  }
  if (rules.layoutFrom == ReadingRules::LayoutFrom::Bytes) return LayoutOfScratchpad(pad);
  return LayoutOfFamily(family).value_or(Layout::Sixteenth);
}

namespace {

// A MAX31850's fault bits: the cold junction's byte says which fault.
Fault ThermocoupleFault(const Scratchpad& pad) {
  if ((pad[0] & kThermocoupleFaultBit) == 0) return Fault::None;
  if ((pad[2] & kThermocoupleShortGndBit) != 0) return Fault::ThermocoupleShortToGround;
  if ((pad[2] & kThermocoupleShortVddBit) != 0) return Fault::ThermocoupleShortToSupply;
  return Fault::ThermocoupleOpen;
}

// Which failed conversion the bytes show, if any.
Fault ConversionFault(std::uint8_t family, Layout layout, const Scratchpad& pad, double celsius,
                      const ConversionsSeen& seen) {
  if (layout == Layout::Thermocouple) return ThermocoupleFault(pad);
  if (MarksPowerOn(family) && pad[6] == kPowerOnByte6) {
    const int raw = RawReading(pad);
    if (raw == kPowerLostRaw) return Fault::PowerLost;
    if (raw == kPowerOnRaw) return seen.ours ? Fault::PowerLost : Fault::PowerOnValue;
  }
  if (layout == Layout::HalfDegree && celsius == kPowerOnCelsius) {
    if (!seen.ours) return Fault::PowerOnValue;
    if (!seen.previous85) return Fault::Unconfirmed;
  }
  return Fault::None;
}

}  // namespace

Temperature DecodeThermometer(std::uint8_t family, const Scratchpad& pad, const ReadingRules& rules,
                              const ConversionsSeen& seen) {
  const Layout layout = LayoutOf(family, pad, rules);
  Temperature t = DecodeScratchpad(layout, pad);
  if (t.fault != Fault::None) return t;
  t.fault = ConversionFault(family, layout, pad, t.celsius, seen);
  if (t.fault != Fault::None) return t;
  if (layout == Layout::Sixteenth && rules.undefinedBits == ReadingRules::UndefinedBits::Cleared) {
    // 9 bits leave three low bits undefined.
    const int undefinedBits = 12 - t.resolutionBits;
    t.celsius = (RawReading(pad) & ~((1 << undefinedBits) - 1)) / 16.0;
  }
  return t;
}

std::uint32_t ConversionTimeMs(Layout layout, int resolutionBits) {
  if (layout == Layout::Thermocouple) return kThermocoupleConversionMs;
  if (layout == Layout::HalfDegree || resolutionBits >= 12 || resolutionBits < 9) return kFullConversionMs;
  // 93.75 ms at 9 bits, doubling with each bit.
  return (kFullConversionMs >> (12 - resolutionBits)) + 1;
}

bool InAlarm(double celsius, const AlarmLimits& limits) {
  const double whole = std::floor(celsius);
  return whole <= limits.low || whole >= limits.high;
}

std::uint8_t ConfigurationFor(int resolutionBits) {
  // R1 and R0 in bits 6 and 5; the other bits read 1 but bit 7.
  return static_cast<std::uint8_t>(((std::clamp(resolutionBits, 9, 12) - 9) << 5) | 0x1F);
}

const char* DescribeFault(Fault fault) {
  switch (fault) {
    case Fault::None: return "no fault";
    case Fault::CrcMismatch: return "scratchpad CRC mismatch";
    case Fault::AllZero: return "scratchpad reads all zero (is the line held low?)";
    case Fault::NoAnswer: return "the sensor did not answer (is it still on the bus?)";
    case Fault::PowerOnValue:
      return "the sensor still holds its power-on value (85 \xC2\xB0" "C) after converting again: "
             "its conversions do not complete (check its power supply)";
    case Fault::PowerLost: return "the sensor lost power during its conversion";
    case Fault::Unconfirmed:
      return "the sensor reads 85 \xC2\xB0" "C, its power-on value, and no second conversion confirmed it";
    case Fault::ThermocoupleOpen: return "the thermocouple is open (not connected, or broken)";
    case Fault::ThermocoupleShortToGround: return "the thermocouple is shorted to ground";
    case Fault::ThermocoupleShortToSupply: return "the thermocouple is shorted to the supply";
  }
  return "unknown fault";
}

std::string FixedText(double value, int decimals, std::string_view separator) {
  const double magnitude = std::fabs(value);
  std::string whole;
  std::string fraction;
  if (magnitude >= kFirstWholeOnly) {
    // Up to 309 digits; to_chars writes them exactly, with no rounding to do.
    char digits[320];
    const auto written = std::to_chars(digits, digits + sizeof digits, magnitude, std::chars_format::fixed, 0);
    whole.assign(digits, written.ptr);
    fraction.assign(static_cast<std::size_t>(decimals), '0');
  } else {
    // magnitude = mantissa / 2^shift, mantissa a whole number of 53 bits.
    int exponent = 0;
    const double normalized = std::frexp(magnitude, &exponent);
    auto mantissa = static_cast<std::uint64_t>(std::ldexp(normalized, kMantissaBits));
    int shift = kMantissaBits - exponent;  // >= 1 below 2^52
    if (shift > kWidestShift) {
      // Bits this far down cannot make an exact half at nine decimals or
      // fewer, and dropping them cannot carry a remainder across one.
      mantissa >>= std::min(shift - kWidestShift, 63);
      shift = kWidestShift;
    }
    const std::uint64_t mask = (std::uint64_t{1} << shift) - 1;
    whole = std::to_string(mantissa >> shift);
    std::uint64_t rest = mantissa & mask;
    for (int i = 0; i < decimals; ++i) {
      rest *= 10;
      fraction += static_cast<char>('0' + (rest >> shift));
      rest &= mask;
    }
    if (rest >= (std::uint64_t{1} << (shift - 1))) {
      std::string digits = whole + fraction;
      Increment(digits);
      whole = digits.substr(0, digits.size() - fraction.size());
      fraction = digits.substr(digits.size() - fraction.size());
    }
  }
  const bool zero = whole.find_first_not_of('0') == std::string::npos &&
                    fraction.find_first_not_of('0') == std::string::npos;
  std::string text = value < 0 && !zero ? "-" : "";
  text += whole;
  if (decimals > 0) {
    text += separator;
    text += fraction;
  }
  return text;
}

std::string FullResolutionText(double degrees) {
  std::string text = FixedText(degrees, 4, ".");
  while (text.back() == '0' && text[text.size() - 2] != '.') text.pop_back();
  return text;
}

}  // namespace ds18x20
