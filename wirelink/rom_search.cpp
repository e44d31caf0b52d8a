// The ROM search: one device per step, over the caller's record. What the
// bus answers comes from the master; what to make of it is decided here.
#include "rom_search.h"

#include "crc8.h"
#include "serial_link.h"

namespace wirelink {
namespace {

void SearchForget(SearchState* s) {
  s->LastDiscrepancy = 0;
  s->LastDeviceFlag = 0;
  s->LastFamilyDiscrepancy = 0;
}

// The branch this pass takes at each position where the devices differ:
// the previous code's bit before the last discrepancy, 1 at it (the branch
// not yet taken), 0 after it. Known before the pass, since each depends only
// on the record as the previous step left it.
void SearchBranches(const SearchState& s, std::uint8_t* branches) {
  for (int position = 0; position < kRomBits; ++position) {
    const int idBitNumber = position + 1;
    if (idBitNumber < s.LastDiscrepancy) {
      branches[position] = static_cast<std::uint8_t>((s.RomCode[position / 8] >> (position % 8)) & 1);
    } else {
      branches[position] = idBitNumber == s.LastDiscrepancy ? 1 : 0;
    }
  }
}

// Records the branch taken at this position from the two bits read,
// remembering the last zero branch taken at a discrepancy for the next pass.
void SearchChooseDirection(SearchState* s, std::uint8_t branch) {
  s->SearchDirection = SearchBranchTaken(SearchBits{s->IdBit, s->CmpIdBit}, branch);
  if (s->IdBit != s->CmpIdBit) return;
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

bool SearchStep(BusMaster& master, SearchState* s) {
  s->IdBitNumber = 1;
  s->LastZero = 0;
  s->RomByteNumber = 0;
  s->RomByteMask = 1;
  s->Reserved = 0;
  s->Crc8 = 0;
  s->Found = 0;

  if (s->LastDeviceFlag == 0) {
    std::uint8_t branches[kRomBits];
    SearchBranches(*s, branches);
    SearchBits read[kRomBits];
    int done = 0;
    bool present = false;
    const bool passed = master.SearchFromReset(branches, read, &done, &present);
    if (!present) {
      SearchForget(s);
      // The adapter echoed but nobody answered: a search that ran, empty.
      return Driver().LastError == ErrNone;
    }
    // The positions the master got through are recorded even when a later
    // one failed, as they would have been one by one.
    for (int position = 0; position < done; ++position) {
      s->IdBit = read[position].id;
      s->CmpIdBit = read[position].cmp;
      if (SearchNobodyLeft(read[position])) break;
      SearchChooseDirection(s, branches[position]);
      SearchRecordDirection(s);
    }
    if (!passed) return false;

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
