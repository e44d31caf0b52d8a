// What is built the same on every master: bytes of slots, and a search pass
// of one triplet per position for masters that cannot walk one whole.
#include "bus_master.h"

namespace wirelink {

bool BusMaster::SearchPass(const std::uint8_t* branches, SearchBits* read, int* done) {
  *done = 0;
  for (int position = 0; position < kRomBits; ++position) {
    if (!SearchTriplet(branches[position], &read[position])) return false;
    *done = position + 1;
    if (SearchNobodyLeft(read[position])) break;
  }
  return true;
}

bool BusMaster::SearchFromReset(const std::uint8_t* branches, SearchBits* read, int* done, bool* present) {
  *done = 0;
  *present = TouchReset();
  if (!*present) return false;
  if (!BusWriteByte(*this, kSearchRomCommand)) return false;
  return SearchPass(branches, read, done);
}

bool BusWriteByte(BusMaster& master, std::uint8_t value) {
  std::uint8_t bits[8];
  ByteToSlotBits(value, bits);
  return master.WriteBits(bits, 8);
}

bool BusReadByte(BusMaster& master, std::uint8_t* value) {
  static const std::uint8_t kReadSlots[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  std::uint8_t bits[8] = {};
  const int done = master.TouchBits(kReadSlots, 8, bits);
  if (done < 0) return false;
  *value = SlotBitsToByte(bits, done);
  return done == 8;
}

}  // namespace wirelink
