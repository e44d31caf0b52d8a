// The ROM search: one device per step, over the caller's record.
#include "rom_search.h"

#include "bus_primitives.h"

namespace wirelink {
namespace {

void SearchForget(SearchState* s) {
  s->LastDiscrepancy = 0;
  s->LastDeviceFlag = 0;
  s->LastFamilyDiscrepancy = 0;
}

// Picks the branch at this position from the two bits read: the one bit all
// devices still taking part agree on, or at a discrepancy the branch this
// pass takes, remembering the last zero branch for the next pass.
void SearchChooseDirection(SearchState* s) {
  if (s->IdBit != s->CmpIdBit) {
    s->SearchDirection = s->IdBit;
    return;
  }
  if (s->IdBitNumber < s->LastDiscrepancy) {
    // RomByteNumber stays below 8 inside the search loop, so the index is in the record.
    s->SearchDirection = (s->RomCode[s->RomByteNumber] & s->RomByteMask) != 0 ? 1 : 0;
  } else {
    s->SearchDirection = s->IdBitNumber == s->LastDiscrepancy ? 1 : 0;
  }
  if (s->SearchDirection == 0) {
    s->LastZero = s->IdBitNumber;
    if (s->IdBitNumber < 9) s->LastFamilyDiscrepancy = s->IdBitNumber;
  }
}

// Writes the chosen branch into the code and moves to the next position,
// folding each completed byte into the CRC.
void SearchRecordDirection(SearchState* s) {
  if (s->SearchDirection == 1) {
    s->RomCode[s->RomByteNumber] = static_cast<std::uint8_t>(s->RomCode[s->RomByteNumber] | s->RomByteMask);
  } else {
    s->RomCode[s->RomByteNumber] = static_cast<std::uint8_t>(s->RomCode[s->RomByteNumber] & ~s->RomByteMask);
  }
  ++s->IdBitNumber;
  s->RomByteMask = static_cast<std::uint8_t>(s->RomByteMask << 1);
  if (s->RomByteMask == 0) {
    s->Crc8 = Crc8Table[s->Crc8 ^ s->RomCode[s->RomByteNumber]];
    ++s->RomByteNumber;
    s->RomByteMask = 1;
  }
}

}  // namespace

bool SearchStep(SearchState* s) {
  s->IdBitNumber = 1;
  s->LastZero = 0;
  s->RomByteNumber = 0;
  s->RomByteMask = 1;
  s->Reserved = 0;
  s->Crc8 = 0;
  s->Found = 0;

  if (s->LastDeviceFlag == 0) {
    if (!BusTouchReset()) {
      SearchForget(s);
      // The adapter echoed but nobody answered: a search that ran, empty.
      return Driver().LastError == ErrNone;
    }
    if (!BusWriteByte(kSearchRomCommand)) return false;

    // Each position's two read slots go out together with the previous
    // position's direction, so that one exchange with the port serves them.
    bool directionOwed = false;
    do {
      std::uint8_t slots[3];
      std::uint8_t echoes[3] = {};
      int count = 0;
      if (directionOwed) slots[count++] = s->SearchDirection != 0 ? kWriteOneByte : kWriteZeroByte;
      slots[count++] = kWriteOneByte;
      slots[count++] = kWriteOneByte;
      if (BusSlots(slots, count, echoes) != count) return false;
      directionOwed = false;
      s->IdBit = echoes[count - 2] & 1;
      s->CmpIdBit = echoes[count - 1] & 1;
      if (s->IdBit == 1 && s->CmpIdBit == 1) break;  // nobody takes part any more

      SearchChooseDirection(s);
      SearchRecordDirection(s);
      directionOwed = true;
    } while (s->RomByteNumber < 8);

    // The last position's direction keeps the chosen device selected.
    if (directionOwed && !BusWriteBit(s->SearchDirection)) return false;

    if (s->IdBitNumber >= 65 && s->Crc8 == 0) {
      s->LastDiscrepancy = s->LastZero;
      if (s->LastDiscrepancy == 0) s->LastDeviceFlag = 1;
      s->Found = 1;
    }
  }

  if (s->Found == 0 || s->RomCode[0] == 0x00) {
    SearchForget(s);
    s->Found = 0;
  }
  return true;
}

}  // namespace wirelink
