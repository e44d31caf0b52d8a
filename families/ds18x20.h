// The DS18x20 thermometer family, kept beside the bus driver as one module:
// the command bytes, the scratchpad's layouts and checks, the power-on value,
// resolution and conversion time, and the one exact way to write a
// temperature as text. heatview and owtool both decide through it, so that
// they cannot disagree. (The bus simulator keeps its own encoding on purpose:
// it is the tests' oracle.)
#ifndef WIRELINK_FAMILIES_DS18X20_H
#define WIRELINK_FAMILIES_DS18X20_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ds18x20 {

// The family's function commands; the ROM commands that come before them
// belong to the bus (onewire's rom_commands.h).
inline constexpr std::uint8_t kConvertT = 0x44;
inline constexpr std::uint8_t kReadScratchpad = 0xBE;
inline constexpr std::uint8_t kWriteScratchpad = 0x4E;  // TH, TL and (but on a DS18S20) the configuration
inline constexpr std::uint8_t kCopyScratchpad = 0x48;   // TH, TL and configuration into EEPROM
inline constexpr std::uint8_t kReadPowerSupply = 0xB4;  // then a read slot: a parasite-powered part holds it low

// Copy Scratchpad's EEPROM write time, from the data sheets.
inline constexpr std::uint32_t kCopyScratchpadMs = 10;

inline constexpr std::size_t kScratchpadSize = 9;
using Scratchpad = std::array<std::uint8_t, kScratchpadSize>;

// How a scratchpad turns into degrees.
enum class Layout {
  HalfDegree,    // DS18S20: half degrees, refined by COUNT_REMAIN and COUNT_PER_C
  Sixteenth,     // DS18B20, DS1822, DS1825, DS28EA00: sixteenths of a degree
  Thermocouple,  // MAX31850: quarter degrees of the thermocouple, with fault bits
};

// The layout of a family code; nothing for a family that is no thermometer.
// Family 0x3B is both the DS1825 and the MAX31850: the family alone says
// Sixteenth, and only the bytes tell a MAX31850 (LayoutOf).
std::optional<Layout> LayoutOfFamily(std::uint8_t family);

// The layout the bytes themselves show, for a reader that does not know the
// family: byte 4 is reserved (0xFF) on a DS18S20, and bit 7 of a DS18B20's
// configuration byte there always reads 0.
Layout LayoutOfScratchpad(const Scratchpad& pad);

enum class Fault {
  None,
  CrcMismatch,   // byte 8 is not the CRC of bytes 0..7: noise on the line
  AllZero,       // passes the CRC, yet no sensor sends it: a line held low
  NoAnswer,      // all 0xFF: nobody drove the line, so the sensor is not there
  PowerOnValue,  // no conversion has run since the part was powered: convert, then read
  PowerLost,     // a conversion this run started ended without power (0x0550 or 0x07FF, byte 6 at 0x0C)
  Unconfirmed,   // a DS18S20's exact 85.0, which its power-on value looks like: convert again to confirm
  ThermocoupleOpen,          // MAX31850: no thermocouple, or a broken one
  ThermocoupleShortToGround,
  ThermocoupleShortToSupply,
};

// The checks every scratchpad passes before it means anything. crc is the
// CRC-8 run over all nine bytes as they came (0 when byte 8 matches); the
// overload runs it with the driver's OWCRC.
Fault CheckScratchpad(const Scratchpad& pad, std::uint8_t crc);
Fault CheckScratchpad(const Scratchpad& pad);

// Degrees Celsius by the layout's formula, on bytes that passed the checks.
// The DS18S20's half-degree bit gives way to COUNT_REMAIN over a COUNT_PER_C
// of 16, after a negative half has gone down to the next lower whole degree.
// The part fixes COUNT_PER_C at 16; byte 7 is not trusted for it, so that
// bytes no part sends cannot make a value that is no sixteenth. A
// MAX31850's is its thermocouple's, in quarter degrees.
double Degrees(Layout layout, const Scratchpad& pad);

// The resolution the sensor converts at: R1 and R0 of a DS18B20's
// configuration byte; a DS18S20 refines to sixteenths (12 bits' worth); a
// MAX31850 gives 14 bits.
int ResolutionBits(Layout layout, const Scratchpad& pad);

// TH and TL, whole degrees, signed: the alarm limits the part compares each
// conversion against.
struct AlarmLimits {
  int low = 0;
  int high = 0;
};

// Whether a part with these limits flags a reading as an alarm: it compares
// the whole degrees of the reading (rounded down), and an equal one counts,
// as the Alarm Search would find it.
bool InAlarm(double celsius, const AlarmLimits& limits);

struct Temperature {
  Fault fault = Fault::None;
  double celsius = 0.0;  // valid only when fault is None
  int resolutionBits = 12;
  Layout layout = Layout::Sixteenth;
  std::optional<AlarmLimits> alarms;  // for parts that have them, when the bytes passed their checks
};

// The checks, then the formula.
Temperature DecodeScratchpad(Layout layout, const Scratchpad& pad);

// Where the parts leave a reader a choice, the rules it reads by. Each
// program picks its rules in one place.
struct ReadingRules {
  enum class LayoutFrom {
    Family,  // the family code says: the reader addressed the sensor by its ROM code
    Bytes,   // bit 7 of byte 4 says (LayoutOfScratchpad): the reader may not know which part answered
  };
  // Below 12 bits a DS18B20's lowest reading bits are undefined.
  enum class UndefinedBits {
    Cleared,  // 9 bits clear three, so that a reading is a step of its resolution
    Kept,     // used as they come
  };
  LayoutFrom layoutFrom = LayoutFrom::Family;
  UndefinedBits undefinedBits = UndefinedBits::Cleared;
};

// The layout to read the bytes by under the rules: a MAX31850 (family 0x3B,
// the upper four bits of its configuration byte reserved as 1s, where a
// DS1825 keeps bit 7 at 0) by its bytes whatever the rules, else the family
// or the bytes as the rules say.
Layout LayoutOf(std::uint8_t family, const Scratchpad& pad, const ReadingRules& rules);

// What the reader knows of the conversion behind the bytes.
struct ConversionsSeen {
  bool ours = false;  // a conversion this run started has ended since the part may have been powered
  // The conversion before it, also this run's, read exactly 85.0 from this
  // sensor: a DS18S20's 85.0 is then believed.
  bool previous85 = false;
};

// The whole judgment for a thermometer: the checks, the formula, the
// undefined bits as the rules say, and every failed conversion told from a
// real reading:
// - a part that powers up at 85 degrees with a mark (DS18B20, DS1822,
//   DS1825, DS28EA00) reads 0x0550 with byte 6 at 0x0C before it has
//   converted (PowerOnValue), and again, or 0x07FF (127.94 degrees), when a
//   conversion lost its power (PowerLost). After a real conversion byte 6
//   holds 0x10 minus the reading's low nibble, 0x10 at 85.0;
// - a DS18S20 carries no such mark: its exact 85.0 is its power-on value
//   before this run's first conversion, and believed after one only when
//   the conversion before confirmed it (Unconfirmed);
// - a MAX31850's fault bits.
// family: the sensor's family code, 0 when unknown.
Temperature DecodeThermometer(std::uint8_t family, const Scratchpad& pad, const ReadingRules& rules,
                              const ConversionsSeen& seen);

// How long a conversion takes at most at this resolution, from the data sheets.
std::uint32_t ConversionTimeMs(Layout layout, int resolutionBits);

// The configuration byte that sets a resolution of 9..12 bits.
std::uint8_t ConfigurationFor(int resolutionBits);

// The fault in words, for a message ("scratchpad CRC mismatch").
const char* DescribeFault(Fault fault);

// value in fixed notation with `decimals` decimals (0..9) and the given
// decimal separator, rounded to the nearest step of the double's exact value
// with exact halves away from zero (23.25 -> "23.3" at one decimal); a value
// that rounds to zero carries no sign. Scaling by a power of ten in floating
// point would round first (0.15 * 10 is exactly 1.5, though 0.15 lies below
// it), so the digits come from the binary value itself. value must be finite.
std::string FixedText(double value, int decimals, std::string_view separator);

// A temperature at a DS18x20's full resolution: exact to four decimals (every
// sixteenth is), at least one decimal, no trailing zeros beyond
// ("-10.125", "21.5", "85.0").
std::string FullResolutionText(double degrees);

}  // namespace ds18x20

#endif
