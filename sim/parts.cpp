#include "parts.h"

#include <cctype>

namespace owsim {
namespace {

constexpr double kMin = -55.0;
constexpr double kMax = 125.0;

// The clone rows model only what the data sheet's own commands can see: the
// ROM code, the scratchpad at power-up and after a conversion, Write
// Scratchpad, the conversion time and parasite power. Each cites the
// paragraph of Petrich's README (22 Dec 2020) it comes from; codes that the
// survey gives only as examples become the first default code of their row.
const Part kParts[] = {
    // DS18B20 data sheet: 85.0 at power-up; TH, TL, configuration from the
    // EEPROM, 4B 46 7F from the factory; 93.75 ms at 9 bits to 750 ms at 12.
    // Byte 6 after a conversion and the 0x07FF of an unfinished one are what
    // Petrich measured on genuine parts ("Family A1: Authentic Maxim DS18B20":
    // "<byte 6> = 0x10 - (<byte 0> & 0x0f)", power-up byte 6 0x0c, "returns a
    // temperature of 127.94 °C (=0x07FF / 16.0) if a temperature conversion was
    // unsuccessful"). owsim's codes from before the families came stay as they were.
    {DeviceKind::DS18B20, "DS18B20", kFamilyDS18B20, Layout::Sixteenths, Byte6::CountsDown,
     Configuration::Resolution, ScratchpadWrite::AlarmsAndConfig, OnParasitePower::Works,
     {0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10}, {0x4B, 0x46, 0x7F}, true, 750'000, true, true, kMin, kMax,
     {"28????????????"}, nullptr, nullptr},
    // DS18S20 data sheet: 85.0 (0x00AA) at power-up, COUNT_REMAIN in byte 6 and
    // COUNT_PER_C 0x10 in byte 7, no configuration byte, 750 ms.
    {DeviceKind::DS18S20, "DS18S20", kFamilyDS18S20, Layout::HalfDegrees, Byte6::CountRemain, Configuration::None,
     ScratchpadWrite::AlarmsOnly, OnParasitePower::Works, {0xAA, 0x00, 0x4B, 0x46, 0xFF, 0xFF, 0x0C, 0x10},
     {0x4B, 0x46, 0xFF}, true, 750'000, false, false, kMin, kMax, {"10????????????"}, nullptr, nullptr},
    // DS1822 data sheet: the DS18B20's scratchpad, commands and times under
    // family 0x22. Its reserved bytes hold constant data: nothing documents
    // them changing with a conversion.
    {DeviceKind::DS1822, "DS1822", kFamilyDS1822, Layout::Sixteenths, Byte6::Unchanged, Configuration::Resolution,
     ScratchpadWrite::AlarmsAndConfig, OnParasitePower::Works, {0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10},
     {0x4B, 0x46, 0x7F}, true, 750'000, true, false, kMin, kMax, {"22????????????"}, nullptr, nullptr},
    // DS1825 data sheet: the DS18B20's layout under family 0x3B; configuration
    // 0 R1 R0 1 AD3 AD2 AD1 AD0, the low nibble hard-wired by the address pins.
    {DeviceKind::DS1825, "DS1825", kFamilyDS1825, Layout::Sixteenths, Byte6::Unchanged, Configuration::AddressPins,
     ScratchpadWrite::AlarmsAndConfig, OnParasitePower::Works, {0x50, 0x05, 0x4B, 0x46, 0x70, 0xFF, 0x0C, 0x10},
     {0x4B, 0x46, 0x7F}, true, 750'000, true, false, kMin, kMax, {"3B????????????"}, nullptr, nullptr},
    // MAX31850 data sheet: bytes 0-1 the thermocouple temperature in bits
    // 15-2 (0.25 degree steps) with the fault bit in bit 0, bytes 2-3 the
    // cold junction in bits 15-4 (1/16 degree) with short-to-VDD, short-to-GND
    // and open circuit in bits 2-0, byte 4 1111 AD3..AD0; no EEPROM, no
    // Write Scratchpad; 100 ms a conversion; readings from -270 to +1768 degrees.
    // The data sheet gives no power-up values: zeros, and 0xFF in the reserved bytes.
    {DeviceKind::MAX31850, "MAX31850", kFamilyDS1825, Layout::Thermocouple, Byte6::Unchanged,
     Configuration::AddressOnly, ScratchpadWrite::None, OnParasitePower::Works,
     {0x00, 0x00, 0x00, 0x00, 0xF0, 0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x00}, false, 100'000, false, false, -270.0,
     1768.0, {"3B????????????"}, nullptr, nullptr},
    // DS28EA00 data sheet: the DS18B20's scratchpad (power-up 50 05, reserved
    // FF 0C 10, which "power up with constant data") and conversion times.
    {DeviceKind::DS28EA00, "DS28EA00", kFamilyDS28EA00, Layout::Sixteenths, Byte6::Unchanged,
     Configuration::Resolution, ScratchpadWrite::AlarmsAndConfig, OnParasitePower::Works,
     {0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10}, {0x4B, 0x46, 0x7F}, true, 750'000, true, false, kMin, kMax,
     {"42????????????"}, nullptr, nullptr},
    // "Family A1: Authentic Maxim DS18B20": ROM pattern 28-tt-tt-ss-ss-00-00-crc,
    // example ROM 28-13-9B-BB-0B-00-00-1F, initial scratchpad
    // 50/05/4B/46/7F/FF/0C/10; otherwise the DS18B20 row above.
    {DeviceKind::DS18B20_A1, "DS18B20/A1", kFamilyDS18B20, Layout::Sixteenths, Byte6::CountsDown,
     Configuration::Resolution, ScratchpadWrite::AlarmsAndConfig, OnParasitePower::Works,
     {0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10}, {0x4B, 0x46, 0x7F}, true, 750'000, true, true, kMin, kMax,
     {"28????????0000"}, "28139BBB0B0000", "XXXX--"},
    // "Family B1: GXCAS 18B20": ROM patterns 28-AA-tt-ss-ss-ss-ss-crc and
    // 28-tt-tt-ss-ss-ss-ss-crc, example 28-AA-3C-61-55-14-01-F0; "<byte 6> does
    // not change with measured temperature (default 0x0c)"; the Write
    // Scratchpad bug: with 3 bytes "<byte 6> changes to the third byte sent",
    // with 5 "the last two bytes overwrite <byte 6> and <byte 7>"; times
    // "proportionally less at lower resolution", within the data sheet's.
    {DeviceKind::DS18B20_B1, "DS18B20/B1", kFamilyDS18B20, Layout::Sixteenths, Byte6::Unchanged,
     Configuration::Resolution, ScratchpadWrite::SpillsIntoSix, OnParasitePower::Works,
     {0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10}, {0x4B, 0x46, 0x7F}, true, 750'000, true, false, kMin, kMax,
     {"28AA??????????", "28????????????"}, "28AA3C61551401", "-XXXXX"},
    // "Family B2: 7Q-Tek QT18B20": ROM pattern 28-FF-tt-ss-ss-ss-ss-crc,
    // example 28-FF-7C-5A-61-16-04-EE; byte 6 and Write Scratchpad as B1.
    // Default codes keep the example's 7C: counting through 28-FF-64 would
    // make them read as family C.
    {DeviceKind::DS18B20_B2, "DS18B20/B2", kFamilyDS18B20, Layout::Sixteenths, Byte6::Unchanged,
     Configuration::Resolution, ScratchpadWrite::SpillsIntoSix, OnParasitePower::Works,
     {0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10}, {0x4B, 0x46, 0x7F}, true, 750'000, true, false, kMin, kMax,
     {"28FF??????????"}, "28FF7C5A611604", "--XXXX"},
    // "Family C: Small Offset at 0 °C": ROM pattern 28-FF-64-ss-ss-tt-tt-crc,
    // example 28-FF-64-1D-CD-96-F2-01; "<byte 6> == 0x0c"; 12 bits only,
    // "configuration byte reads 0x7f always"; alarm defaults 0x55 and 0x00
    // (initial scratchpad 50/05/55/00/7F/FF/0C/10); 28-30 ms a conversion,
    // which "works also in parasite power mode".
    {DeviceKind::DS18B20_C, "DS18B20/C", kFamilyDS18B20, Layout::Sixteenths, Byte6::Unchanged,
     Configuration::FixedAt12Bits, ScratchpadWrite::AlarmsAndConfig, OnParasitePower::Works,
     {0x50, 0x05, 0x55, 0x00, 0x7F, 0xFF, 0x0C, 0x10}, {0x55, 0x00, 0x7F}, true, 30'000, false, false, kMin, kMax,
     {"28FF64????????"}, "28FF641DCD96F2", "--XXXX"},
    // "Family D1: Noisy Rubbish with Supercap": ROM patterns
    // 28-tt-tt-77-91-ss-ss-crc and 28-tt-tt-46-92-ss-ss-crc, example
    // 28-48-1B-77-91-17-02-55; initial scratchpad 90/01/55/05/7F/7E/81/66 (25
    // degrees, bytes 5-7 not FF 0C 10); about 11 ms "regardless of measurement
    // resolution"; the parts whose 0x8B answer starts 0x06 "leave data line
    // floating when powered parasitically". The supercap keeps the settings
    // as an EEPROM would, as long as owsim runs.
    {DeviceKind::DS18B20_D1, "DS18B20/D1", kFamilyDS18B20, Layout::Sixteenths, Byte6::Unchanged,
     Configuration::Resolution, ScratchpadWrite::AlarmsAndConfig, OnParasitePower::Silent,
     {0x90, 0x01, 0x55, 0x05, 0x7F, 0x7E, 0x81, 0x66}, {0x55, 0x05, 0x7F}, true, 11'000, false, false, kMin, kMax,
     {"28????7791????", "28????4692????"}, "28481B77911702", "XX--XX"},
    // "Family D2: Noisy Rubbish": ROM patterns 28-tt-tt-79-97, -94-97, -79-A2,
    // -16-A8, -56-B5 and -07-D6-ss-ss-crc, example 28-90-FE-79-97-00-03-20;
    // initial scratchpad 90/01/55/05/7F/xx/xx/66 with "<byte 6> != 0x0c and
    // <byte 5> != 0xff" (the README of Nov 2019 gives 7E and 81); 462-523 ms
    // "regardless of measurement resolution"; "Sensors draw data line low
    // while powered parasitically".
    {DeviceKind::DS18B20_D2, "DS18B20/D2", kFamilyDS18B20, Layout::Sixteenths, Byte6::Unchanged,
     Configuration::Resolution, ScratchpadWrite::AlarmsAndConfig, OnParasitePower::HoldsLineLow,
     {0x90, 0x01, 0x55, 0x05, 0x7F, 0x7E, 0x81, 0x66}, {0x55, 0x05, 0x7F}, true, 523'000, false, false, kMin, kMax,
     {"28????7997????", "28????9497????", "28????79A2????", "28????16A8????", "28????56B5????", "28????07D6????"},
     "2890FE79970003", "XX--XX"},
};
static_assert(sizeof kParts / sizeof kParts[0] == kDeviceKinds, "one row per part");

bool Matches(const RomCode& rom, const char* pattern) {
  const std::string code = RomToString(rom);
  for (std::size_t i = 0; i < 14; ++i) {
    if (pattern[i] != '?' && pattern[i] != code[i]) return false;
  }
  return true;
}

}  // namespace

const Part& PartOf(DeviceKind kind) {
  for (const Part& part : kParts) {
    if (part.kind == kind) return part;
  }
  return kParts[0];  // unreachable: every kind has its row
}

std::optional<DeviceKind> KindFromName(const std::string& name) {
  for (const Part& part : kParts) {
    std::string wanted = part.name;
    if (wanted.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      same = std::toupper(static_cast<unsigned char>(name[i])) == wanted[i];
    }
    if (same) return part.kind;
  }
  return std::nullopt;
}

const char* KindName(DeviceKind kind) { return PartOf(kind).name; }

bool RomFitsPart(const RomCode& rom, DeviceKind kind) {
  const Part& part = PartOf(kind);
  if (rom[0] != part.family) return false;
  for (const char* pattern : part.romPatterns) {
    if (pattern != nullptr && Matches(rom, pattern)) return true;
  }
  return false;
}

RomCode DefaultRomCode(DeviceKind kind, unsigned index) {
  const Part& part = PartOf(kind);
  // Maxim's own codes end their serial number in two zero bytes (28-tt-tt-ss-ss-00-00-crc),
  // so a part of no clone profile reads as one.
  if (part.exampleRom == nullptr) return MakeRomCode(part.family, 0x5E0A'0000ull + 0x1111ull * (index + 1));
  RomCode rom = *RomFromString(std::string(part.exampleRom) + "00");
  std::uint64_t serial = 0;  // the counting bytes as one number, the lowest byte least significant
  for (std::size_t i = 6; i >= 1; --i) {
    if (part.counting[i - 1] == 'X') serial = (serial << 8) | rom[i];
  }
  serial += index;
  for (std::size_t i = 1; i <= 6; ++i) {
    if (part.counting[i - 1] != 'X') continue;
    rom[i] = static_cast<std::uint8_t>(serial);
    serial >>= 8;
  }
  rom[7] = Crc8(rom.data(), 7);
  return rom;
}

}  // namespace owsim
