// ROM codes as the search lists them: bus order, and every device on the bus
// listed through OWFindFirst and OWFindNext.
#ifndef WIRELINK_TESTS_DEVICE_LISTING_H
#define WIRELINK_TESTS_DEVICE_LISTING_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "wirelink.h"

namespace testsupport {

using Rom = std::array<std::uint8_t, 8>;

// Codes compare bit by bit in the order they cross the bus: bit 0 of the
// family byte first.
inline bool BusOrderLess(const Rom& a, const Rom& b) {
  for (int bit = 0; bit < 64; ++bit) {
    const int x = (a[bit / 8] >> (bit % 8)) & 1;
    const int y = (b[bit / 8] >> (bit % 8)) & 1;
    if (x != y) return x < y;
  }
  return false;
}

inline Rom FoundRom(const SearchState& s) {
  Rom rom{};
  std::memcpy(rom.data(), s.RomCode, 8);
  return rom;
}

// Every device the search lists from a first step over `state`, stopping at
// `limit` so that a search that never ends cannot hang the test. `ran` tells
// whether the last step succeeded (the list ended with Found 0, not a failure).
inline std::vector<Rom> ListDevices(SearchState& state, std::size_t limit, bool* ran) {
  std::vector<Rom> found;
  bool ok = OWFindFirst(&state) != 0;
  while (ok && state.Found == 1 && found.size() < limit) {
    found.push_back(FoundRom(state));
    ok = OWFindNext(&state) != 0;
  }
  *ran = ok;
  return found;
}

}  // namespace testsupport

#endif
