// ROM codes as people write them, over any text: owtool's --sensor,
// heatview's operand, the names file and owtool's memory all read them.
//
// Input: the whole input is the text.
//
// Checks: a code accepted has a valid CRC byte and a family other than 0,
// came from one of the three spellings (16 hex digits, "28.A1B2C3D4E5F6",
// "28-f6e5d4c3b2a1"), and prints back (RomText, and the OWFS and w1 forms
// made from it) to texts that parse to the same code; 16 hex digits whose
// CRC holds, with a family other than 0, are never refused.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_input.h"
#include "rom_code.h"
#include "wirelink.h"

namespace {

bool Hex(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

std::string HexBytes(const onewire::RomCode& rom, int from, int to, int step) {
  std::string text;
  for (int i = from; i != to; i += step) {
    char byte[3];
    std::snprintf(byte, sizeof byte, "%02x", rom[static_cast<std::size_t>(i)]);
    text += byte;
  }
  return text;
}

void CheckRoundTrip(const onewire::RomCode& rom, const std::string& text) {
  const std::string printed = onewire::RomText(rom);
  FUZZ_CHECK(printed.size() == 16 && Hex(printed) && std::none_of(printed.begin(), printed.end(), ::islower),
             "'%s' printed as '%s'", text.c_str(), printed.c_str());
  FUZZ_CHECK(onewire::ParseRomText(printed) == rom, "'%s' printed as '%s', which reads otherwise", text.c_str(),
             printed.c_str());
  const std::string owfs = HexBytes(rom, 0, 1, 1) + "." + HexBytes(rom, 1, 7, 1);
  const std::string w1 = HexBytes(rom, 0, 1, 1) + "-" + HexBytes(rom, 6, 0, -1);
  FUZZ_CHECK(onewire::ParseRomText(owfs) == rom, "'%s' as OWFS writes it, '%s', reads otherwise", text.c_str(),
             owfs.c_str());
  FUZZ_CHECK(onewire::ParseRomText(w1) == rom, "'%s' as w1 names it, '%s', reads otherwise", text.c_str(),
             w1.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<onewire::RomCode> rom = onewire::ParseRomText(text);
  if (rom) {
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < 7; ++i) OWCRC(&crc, (*rom)[i]);
    FUZZ_CHECK(crc == (*rom)[7] && onewire::RomCrcHolds(*rom), "'%s' was taken with a CRC that fails", text.c_str());
    FUZZ_CHECK((*rom)[0] != 0, "'%s' was taken with family 0", text.c_str());
    const bool plain = text.size() == 16 && Hex(text);
    const bool dotted = text.size() == 15 && (text[2] == '.' || text[2] == '-') && Hex(text.substr(0, 2)) &&
                        Hex(text.substr(3));
    FUZZ_CHECK(plain || dotted, "'%s' is none of the three spellings", text.c_str());
    if (plain) {
      std::string upper = text;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      FUZZ_CHECK(onewire::RomText(*rom) == upper, "'%s' printed as '%s'", text.c_str(),
                 onewire::RomText(*rom).c_str());
    }
    CheckRoundTrip(*rom, text);
  } else if (text.size() == 16 && Hex(text)) {
    onewire::RomCode code{};
    for (std::size_t i = 0; i < 8; ++i) code[i] = static_cast<std::uint8_t>(std::stoul(text.substr(2 * i, 2), nullptr, 16));
    FUZZ_CHECK(!onewire::RomCrcHolds(code) || code[0] == 0, "'%s' holds its CRC, yet was refused", text.c_str());
  }
  return 0;
}
