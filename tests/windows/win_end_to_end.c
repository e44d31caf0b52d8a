/* The driver through the Win32 serial calls, against the bus simulator on a
   COM port: open, reset, scratchpad read, search, close.
   Usage: win_end_to_end PORT CELSIUS DEVICES
   The first device (by Skip ROM, so it should be alone or all alike) is a
   DS18B20 converted to CELSIUS; DEVICES is how many the search must find. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "wirelink.h"

static int passed = 0;
static int failed = 0;

static void check(int ok, const char* what) {
  if (ok) {
    ++passed;
    printf("ok     %s\n", what);
  } else {
    ++failed;
    printf("FAILED %s (last error %d)\n", what, (int)OWGetLastError());
  }
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: win_end_to_end PORT CELSIUS DEVICES\n");
    return 2;
  }
  const char* port = argv[1];
  const double celsius = atof(argv[2]);
  const int devices = atoi(argv[3]);

  check(OWOpen(port) == 1, "OWOpen");
  check(OWOpen(port) == 0 && OWGetLastError() == ErrPortState, "a second OWOpen is refused");
  check(OWPort() != 0, "OWPort gives the handle");

  check(OWReset() == 1, "OWReset sees a presence pulse");
  check(OWSend(0xCC) == 1 && OWSend(0x44) == 1, "Skip ROM, Convert T");

  uint8_t pad[9];
  uint8_t crc = 0;
  int ok = OWReset() == 1 && OWSend(0xCC) == 1 && OWSend(0xBE) == 1;
  for (int i = 0; ok && i < 9; ++i) {
    ok = OWResive(&pad[i]) == 1;
    OWCRC(&crc, pad[i]);
  }
  check(ok && crc == 0, "scratchpad read with a CRC that holds");
  if (ok) {
    const double read = (int16_t)(pad[0] | pad[1] << 8) / 16.0;
    printf("       temperature %.4f\n", read);
    check(read == celsius, "the temperature the simulator holds");
  }

  SearchState state;
  memset(&state, 0xA5, sizeof state);
  int found = 0;
  int stepOk = OWFindFirst(&state);
  while (stepOk && state.Found == 1 && found < 64) {
    printf("       found %02X%02X%02X%02X%02X%02X%02X%02X\n", state.RomCode[0], state.RomCode[1], state.RomCode[2],
           state.RomCode[3], state.RomCode[4], state.RomCode[5], state.RomCode[6], state.RomCode[7]);
    ++found;
    stepOk = OWFindNext(&state);
  }
  check(stepOk && found == devices, "the search finds every device once");

  check(OWClose() == 1, "OWClose");
  check(OWReset() == 0 && OWGetLastError() == ErrPortIo, "OWReset on the closed port fails");
  printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
