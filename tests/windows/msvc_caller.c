/* A 32-bit caller built as Microsoft's tools build one: clang for the
   i686-pc-windows-msvc target, lld-link with /safeseh, wirelink.lib as the
   import library. No Microsoft C runtime or SDK is at hand, so it has no C
   runtime: its entry point talks to the console through kernel32 and ends
   the process with the number of failed checks.
   It calls the exports through wirelink.h's stdcall declarations; a name or
   argument size that did not match the DLL would fail to load or unbalance
   the stack. With a simulated DS18B20 alone on COM5, it also opens the port,
   resets the bus and reads the ROM code, byte by byte and as one block. */
#include "wirelink.h"

/* kernel32, declared here for want of the SDK's headers. */
__declspec(dllimport) void* __stdcall GetStdHandle(uint32_t which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, uint32_t size, uint32_t* written,
                                              void* overlapped);
__declspec(dllimport) void __stdcall ExitProcess(uint32_t code);

static unsigned failures;

static void print(const char* text) {
  uint32_t size = 0;
  uint32_t written = 0;
  while (text[size] != '\0') ++size;
  WriteFile(GetStdHandle((uint32_t)-11) /* STD_OUTPUT_HANDLE */, text, size, &written, 0);
}

static void check(int ok, const char* what) {
  print(ok ? "ok     " : "FAILED ");
  print(what);
  print("\n");
  if (!ok) ++failures;
}

static int starts_with(const char* text, const char* start) {
  while (*start != '\0' && *text == *start) ++text, ++start;
  return *start == '\0';
}

void __cdecl caller_main(void) {
  int32_t version = 0;
  const char* info = 0;
  GetInfo(&version, &info);
  check(version == 0x10001, "GetInfo gives version 1.1");
  check(info != 0 && starts_with(info, "wirelink v1.1: OneWire(tm) thru COM-port interface."), "GetInfo gives the text");

  check(OWPort() == 0 && OWGetLastError() == ErrNone, "OWPort with no port open");
  check(OWClose() == 0 && OWGetLastError() == ErrPortState, "OWClose with no port open");

  check(OWAdapter() == 0 && OWGetLastError() == ErrNone, "OWAdapter with no port open");
  check(OWOpen("COM5") == 1, "OWOpen COM5");
  check(OWAdapter() == 1, "OWAdapter names the passive adapter");
  check(OWAdapterRevision() == 0, "OWAdapterRevision is 0 for a passive adapter");
  check(OWReset() == 1, "OWReset sees a presence pulse");
  uint8_t rom[8];
  uint8_t crc = 0;
  int ok = OWSend(0x33) == 1; /* Read ROM: the one device answers */
  for (int i = 0; ok && i < 8; ++i) {
    ok = OWResive(&rom[i]) == 1;
    OWCRC(&crc, rom[i]);
  }
  check(ok && crc == 0 && rom[0] == 0x28, "Read ROM gives a DS18B20's code with a CRC that holds");

  /* The same Read ROM as one block: the command written, the code read. */
  uint8_t block[9] = {0x33, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  ok = OWReset() == 1 && OWBlock(block, 9) == 1 && block[0] == 0x33;
  for (int i = 0; ok && i < 8; ++i) ok = block[1 + i] == rom[i];
  check(ok, "OWBlock reads the same code in one block");
  check(OWBlock(block, 0) == 0 && OWGetLastError() == ErrPortState, "OWBlock of no bytes is refused");

  SearchState state;
  ok = OWFindFirst(&state) == 1 && state.Found == 1;
  for (int i = 0; ok && i < 8; ++i) ok = state.RomCode[i] == rom[i];
  check(ok, "the search finds the same code");
  check(OWFindNext(&state) == 1 && state.Found == 0, "and no other");
  check(OWClose() == 1, "OWClose");

  ExitProcess(failures);
}
