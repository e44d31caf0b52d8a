/* The driver through the Win32 serial calls, against the bus simulator on a
   COM port: open, reset, scratchpad read byte by byte and as blocks, search,
   close; and the port's own settings, set with the Win32 API before OWOpen,
   found again after OWClose.
   Usage: win_end_to_end PORT CELSIUS DEVICES
   The first device (by Skip ROM, so it should be alone or all alike) is a
   DS18B20 converted to CELSIUS; DEVICES is how many the search must find. */
#include <windows.h>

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

static HANDLE open_port(const char* port) {
  return CreateFileA(port, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
}

static DCB comm_state(HANDLE h) {
  DCB dcb;
  memset(&dcb, 0, sizeof dcb);
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(h, &dcb)) dcb.BaudRate = 0;
  return dcb;
}

/* The fields the driver changes while the port is its own. */
static int same_settings(const DCB* a, const DCB* b) {
  return a->BaudRate == b->BaudRate && a->ByteSize == b->ByteSize && a->Parity == b->Parity &&
         a->StopBits == b->StopBits && a->fOutxCtsFlow == b->fOutxCtsFlow && a->fOutxDsrFlow == b->fOutxDsrFlow &&
         a->fDsrSensitivity == b->fDsrSensitivity && a->fDtrControl == b->fDtrControl &&
         a->fRtsControl == b->fRtsControl && a->fOutX == b->fOutX && a->fInX == b->fInX && a->fNull == b->fNull &&
         a->fErrorChar == b->fErrorChar && a->fAbortOnError == b->fAbortOnError && a->fBinary == b->fBinary;
}

static int same_timeouts(const COMMTIMEOUTS* a, const COMMTIMEOUTS* b) {
  return a->ReadIntervalTimeout == b->ReadIntervalTimeout &&
         a->ReadTotalTimeoutMultiplier == b->ReadTotalTimeoutMultiplier &&
         a->ReadTotalTimeoutConstant == b->ReadTotalTimeoutConstant &&
         a->WriteTotalTimeoutMultiplier == b->WriteTotalTimeoutMultiplier &&
         a->WriteTotalTimeoutConstant == b->WriteTotalTimeoutConstant;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: win_end_to_end PORT CELSIUS DEVICES\n");
    return 2;
  }
  const char* port = argv[1];
  const double celsius = atof(argv[2]);
  const int devices = atoi(argv[3]);

  /* The user's settings, unlike the driver's in the fields it changes. A
     pseudo-terminal keeps 8 data bits and no parity whatever it is asked, so
     those two are asked for but not counted on. */
  DCB before;
  COMMTIMEOUTS user_timeouts = {11, 12, 13, 14, 15};
  COMMTIMEOUTS fresh_timeouts;
  HANDLE h = open_port(port);
  check(h != INVALID_HANDLE_VALUE, "the port opens with the Win32 API");
  if (h == INVALID_HANDLE_VALUE) return 1;
  before = comm_state(h);
  before.BaudRate = 4800;
  before.ByteSize = 7;
  before.Parity = EVENPARITY;
  before.StopBits = TWOSTOPBITS;
  before.fOutxCtsFlow = TRUE;
  before.fRtsControl = RTS_CONTROL_HANDSHAKE;
  before.fOutX = TRUE;
  before.fInX = TRUE;
  check(SetCommState(h, &before) && SetCommTimeouts(h, &user_timeouts), "the user's settings and time-outs are set");
  before = comm_state(h); /* what the port made of them is what must come back */
  CloseHandle(h);
  check(before.BaudRate == 4800 && before.StopBits == TWOSTOPBITS && before.fOutxCtsFlow && before.fOutX && before.fInX,
        "the port keeps 4800 baud, two stop bits, CTS and XON/XOFF flow control");
  /* Windows's own drivers keep a port's time-outs from one handle to the
     next; Wine keeps them with the handle, and a new one starts from zero.
     Either way, a handle opened after OWClose must find what one opened
     before OWOpen found. (The backend test checks the time-outs put back on
     the driver's own handle.) */
  h = open_port(port);
  memset(&fresh_timeouts, 0, sizeof fresh_timeouts);
  check(h != INVALID_HANDLE_VALUE && GetCommTimeouts(h, &fresh_timeouts), "a new handle's time-outs are read");
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  printf("       a new handle finds time-outs %lu %lu %lu %lu %lu\n", fresh_timeouts.ReadIntervalTimeout,
         fresh_timeouts.ReadTotalTimeoutMultiplier, fresh_timeouts.ReadTotalTimeoutConstant,
         fresh_timeouts.WriteTotalTimeoutMultiplier, fresh_timeouts.WriteTotalTimeoutConstant);

  check(OWOpen(port) == 1, "OWOpen");
  check(OWOpen(port) == 0 && OWGetLastError() == ErrPortState, "a second OWOpen is refused");
  check(OWPort() != 0, "OWPort gives the handle");
  {
    /* The master the environment asked for is the one that runs. */
    const char* asked = getenv("WIRELINK_ADAPTER");
    const int32_t expected = asked != NULL && strcmp(asked, "ds2480b") == 0 ? 2 : 1;
    check(OWAdapter() == expected, "OWAdapter names the adapter WIRELINK_ADAPTER asked for");
  }

  /* While the port is the driver's: 8N1 at a 1-Wire speed, no flow control,
     reads that wait in ReadFile for the 50 ms echo deadline at most. */
  {
    const HANDLE own = (HANDLE)OWPort();
    const DCB now = comm_state(own);
    COMMTIMEOUTS t;
    memset(&t, 0, sizeof t);
    check((now.BaudRate == 9600 || now.BaudRate == 115200) && now.ByteSize == 8 && now.Parity == NOPARITY &&
              now.StopBits == ONESTOPBIT,
          "the driver's port runs 8N1 at 9600 or 115200 baud");
    check(!now.fOutxCtsFlow && !now.fOutxDsrFlow && !now.fDsrSensitivity && !now.fOutX && !now.fInX,
          "no flow control while the port is the driver's");
    check(GetCommTimeouts(own, &t) && t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD &&
              t.ReadTotalTimeoutConstant == 50 && t.WriteTotalTimeoutMultiplier == 0 && t.WriteTotalTimeoutConstant != 0,
          "reads block in ReadFile up to 50 ms, writes are bounded");
  }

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

  /* The same read as one block: Skip ROM, Read Scratchpad and nine reads in
     one WriteFile of 88 slot bytes. */
  {
    uint8_t block[11];
    int same;
    memset(block, 0xFF, sizeof block);
    block[0] = 0xCC;
    block[1] = 0xBE;
    same = ok && OWReset() == 1 && OWBlock(block, sizeof block) == 1 && block[0] == 0xCC && block[1] == 0xBE &&
           memcmp(block + 2, pad, 9) == 0;
    check(same, "OWBlock reads the same scratchpad in one block");
  }
  /* The longest block: 4088 slot bytes out and their echoes back; past the
     scratchpad the bus has nothing more to say and reads 0xFF. */
  {
    static uint8_t longest[OWBlockMaxLength];
    int same;
    memset(longest, 0xFF, sizeof longest);
    longest[0] = 0xCC;
    longest[1] = 0xBE;
    same = ok && OWReset() == 1 && OWBlock(longest, OWBlockMaxLength) == 1 && memcmp(longest + 2, pad, 9) == 0;
    for (int i = 11; same && i < OWBlockMaxLength; ++i) same = longest[i] == 0xFF;
    check(same, "the longest block reads the scratchpad and then 0xFF");
  }
  check(OWBlock(pad, OWBlockMaxLength + 1) == 0 && OWGetLastError() == ErrPortState, "a block too long is refused");
  check(OWBlock(NULL, 9) == 0 && OWGetLastError() == ErrPortState, "a block with no buffer is refused");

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
  check(OWBlock(pad, 9) == 0 && OWGetLastError() == ErrPortIo, "OWBlock on the closed port fails");

  h = open_port(port);
  check(h != INVALID_HANDLE_VALUE, "the port opens again after OWClose");
  if (h != INVALID_HANDLE_VALUE) {
    const DCB after = comm_state(h);
    COMMTIMEOUTS t;
    memset(&t, 0, sizeof t);
    check(same_settings(&after, &before), "with the user's settings");
    check(GetCommTimeouts(h, &t) && same_timeouts(&t, &fresh_timeouts), "and the time-outs a new handle found before");
    CloseHandle(h);
  }
  printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
