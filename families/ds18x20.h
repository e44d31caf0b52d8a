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

inline constexpr std::size_t kScratchpadSize = 9;
using Scratchpad = std::array<std::uint8_t, kScratchpadSize>;

// How a scratchpad turns into degrees.
enum class Layout {
  HalfDegree,  // DS18S20: half degrees, refined by COUNT_REMAIN and COUNT_PER_C
  Sixteenth,   // DS18B20, DS1822, DS1825: sixteenths of a degree
};

// The layout of a family code; nothing for a family that is no DS18x20.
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
  PowerOnValue,  // a DS18B20 that has run no conversion since it was powered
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
// bytes no part sends cannot make a value that is no sixteenth.
double Degrees(Layout layout, const Scratchpad& pad);

// The resolution the sensor converts at: R1 and R0 of a DS18B20's
// configuration byte; a DS18S20 refines to sixteenths (12 bits' worth).
int ResolutionBits(Layout layout, const Scratchpad& pad);

struct Temperature {
  Fault fault = Fault::None;
  double celsius = 0.0;     // valid only when fault is None
  int resolutionBits = 12;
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

// The whole judgment for a thermometer: the checks, the formula, the
// undefined bits as the rules say, and the power-on value told from a real
// 85 degrees. A DS18B20's power-on value is 0x0550 with byte 6 at 0x0C;
// after a real conversion byte 6 holds 0x10 minus the reading's low nibble,
// 0x10 at 85.0. A DS18S20 carries no such mark: its exact 85.0 is taken for
// the power-on value while `mayBePowerOn` (no conversion is known to have
// run since the part may have been powered), and as a reading otherwise.
// family: the sensor's family code, 0 when unknown.
Temperature DecodeThermometer(std::uint8_t family, const Scratchpad& pad, const ReadingRules& rules = {},
                              bool mayBePowerOn = false);

// How long a conversion takes at most at this resolution, from the data sheets.
std::uint32_t ConversionTimeMs(Layout layout, int resolutionBits);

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
