// wirelink.h in a C++98 translation unit, as callers on older compilers
// include it: it must compile with -std=c++98 -pedantic and no warning. The
// header's own layout checks need C++11, so the ones callers rely on most are
// made here the C++98 way.
#include "wirelink.h"

typedef char SearchStateIs21Bytes[sizeof(SearchState) == 21 ? 1 : -1];
typedef char RomCodeAtOffset1[offsetof(SearchState, RomCode) == 1 ? 1 : -1];
typedef char LastDiscrepancyAtOffset13[offsetof(SearchState, LastDiscrepancy) == 13 ? 1 : -1];
typedef char Crc8AtOffset20[offsetof(SearchState, Crc8) == 20 ? 1 : -1];
typedef char OWBoolIsOneByte[sizeof(OWBool) == 1 ? 1 : -1];

// Calls through the declarations as a C++98 caller writes them.
int wirelink_h_cxx98_caller(const char* port) {
  int32_t version = 0;
  const char* info = 0;
  GetInfo(&version, &info);
  uint8_t crc = 0;
  OWCRC(&crc, 0x28);
  SearchState state;
  if (!OWOpen(port)) return OWGetLastError();
  const OWBool found = OWFindFirst(&state);
  uint8_t block[OWBlockMaxLength] = {0x33, 0xFF};
  const OWBool read = OWReset() && OWBlock(block, 2) && OWAdapter() != 0 && OWAdapterRevision() >= 0;
  OWClose();
  return found == 1 && state.Found == 1 && read == 1 && block[1] == state.RomCode[0] && crc != 0 ? 0 : -1;
}
