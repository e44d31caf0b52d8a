// What each part the simulator offers is: its family code, the layout of its
// scratchpad, what it holds at power-up, how it takes a Write Scratchpad, how
// long it converts, what parasite power does to it, and the ROM codes it comes
// with. One row per part; the thermometer's protocol reads its row and never
// asks for a part by name.
#ifndef OWSIM_PARTS_H
#define OWSIM_PARTS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "rom_codes.h"

namespace owsim {

// The parts. The DS18B20 clone families carry the names Chris Petrich's
// survey of DS18B20 parts on the market gives them ("Your DS18B20 temperature
// sensor is likely a fake, counterfeit, clone...", README of
// github.com/cpetrich/counterfeit_DS18B20, revision of 22 Dec 2020, CC BY).
enum class DeviceKind {
  DS18B20,   // the data sheet's part, with codes in Maxim's layout
  DS18S20,
  DS1822,
  DS1825,
  MAX31850,
  DS28EA00,
  DS18B20_A1,  // genuine Maxim parts, with the codes Maxim gives them
  DS18B20_B1,
  DS18B20_B2,
  DS18B20_C,
  DS18B20_D1,
  DS18B20_D2,
};
constexpr std::size_t kDeviceKinds = 12;

constexpr std::uint8_t kFamilyDS18B20 = 0x28;
constexpr std::uint8_t kFamilyDS18S20 = 0x10;
constexpr std::uint8_t kFamilyDS1822 = 0x22;
constexpr std::uint8_t kFamilyDS1825 = 0x3B;  // the MAX31850 shares it
constexpr std::uint8_t kFamilyDS28EA00 = 0x42;

// How the scratchpad holds a temperature.
enum class Layout {
  Sixteenths,    // bytes 0-1: 1/16 degree steps, fewer bits at lower resolutions
  HalfDegrees,   // bytes 0-1: 1/2 degree steps; byte 6 COUNT_REMAIN, byte 7 COUNT_PER_C
  Thermocouple,  // bytes 0-1: 14-bit thermocouple, bytes 2-3: 12-bit cold junction, with fault bits
};

// What a conversion leaves in byte 6.
enum class Byte6 {
  Unchanged,     // what power-up (or a write) put there
  CountsDown,    // 0x10 less the temperature register's low nibble
  CountRemain,   // the DS18S20's refinement count
};

// How the configuration byte (byte 4) takes a value written or recalled.
enum class Configuration {
  None,          // no configuration byte: byte 4 is a constant
  Resolution,    // bits 6-5 are R1 R0; the others read 1 (bit 7: 0)
  FixedAt12Bits, // reads 0x7F whatever is written
  AddressPins,   // 0 R1 R0 1 AD3..AD0: the low nibble is the pins
  AddressOnly,   // 1111 AD3..AD0, read only
};

// How a Write Scratchpad [4Eh] lands.
enum class ScratchpadWrite {
  None,             // the part has no such command
  AlarmsOnly,       // TH, TL
  AlarmsAndConfig,  // TH, TL, configuration
  SpillsIntoSix,    // TH, TL, configuration (also into byte 6), then bytes 6 and 7
};

// What a part does on parasite power.
enum class OnParasitePower {
  Works,
  Silent,        // leaves the line floating: no presence, no answer
  HoldsLineLow,  // pulls the line low for good
};

struct Part {
  DeviceKind kind;
  const char* name;  // as --device and attach take it, in this case
  std::uint8_t family;
  Layout layout;
  Byte6 byte6;
  Configuration configuration;
  ScratchpadWrite write;
  OnParasitePower parasite;
  // Bytes 0-7 at power-up; bytes 2-4 come from the EEPROM where there is one.
  std::array<std::uint8_t, 8> powerUp;
  // TH, TL and the configuration in the EEPROM of a new part.
  std::array<std::uint8_t, 3> eeprom;
  bool hasEeprom;
  // The conversion time in microseconds at 12 bits; with byResolution each
  // bit less halves it, else it is the same at every resolution.
  std::uint32_t conversionUs;
  bool byResolution;
  // A conversion cut short reads 0x07FF with byte 6 0x0C, the part otherwise
  // as it was; parts without this come back with their power-up scratchpad.
  bool unfinishedReads07FF;
  double minCelsius;
  double maxCelsius;
  // The codes such parts carry, as 14 hex digits (family byte first, bus
  // order, CRC left off); '?' stands for any digit. nullptr ends the list.
  std::array<const char*, 7> romPatterns;
  // Default codes: this code with the bytes marked 'X' in `counting` (one
  // mark per byte 1..6, least significant first) counting up from it, or
  // nullptr for the serial numbers owsim has always used.
  const char* exampleRom;
  const char* counting;
};

// The row of a part.
const Part& PartOf(DeviceKind kind);

// The part named `name` (any case), or nothing.
std::optional<DeviceKind> KindFromName(const std::string& name);

// The name --device and attach take and list shows, e.g. "DS18B20/B1".
const char* KindName(DeviceKind kind);

// Whether `rom` carries the part's family code and follows one of its patterns.
bool RomFitsPart(const RomCode& rom, DeviceKind kind);

// The default code of the index-th device of a kind: valid, stable across
// runs, and following the part's patterns.
RomCode DefaultRomCode(DeviceKind kind, unsigned index);

}  // namespace owsim

#endif
