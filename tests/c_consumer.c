/* Calls every export from C, through nothing but the public header. */
#include <stdio.h>
#include <string.h>

#include "wirelink.h"

static int failures = 0;

static void expect(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

int main(void) {
  int32_t version = 0;
  const char* info = NULL;
  GetInfo(&version, &info);
  expect(version == 0x10001, "GetInfo version 1.1");
  expect(info != NULL && strncmp(info, "wirelink v1.1: OneWire(tm) thru COM-port interface.", 51) == 0,
         "GetInfo text");

  uint8_t crc = 0;
  OWCRC(&crc, 0x01);
  expect(crc == 0x5E, "OWCRC of 0x01");

  expect(OWOpen("/nonexistent/port") == 0, "OWOpen of a missing port fails");
  expect(OWGetLastError() == ErrPortIo, "ErrPortIo after a failed open");
  expect(OWGetLastError() == ErrNone, "the code is cleared once read");
  expect(OWPort() == 0, "no port");
  expect(OWAdapter() == 0 && OWGetLastError() == ErrNone, "no adapter kind with no port");
  expect(OWAdapterRevision() == 0 && OWGetLastError() == ErrNone, "no chip revision with no port");
  expect(OWClose() == 0 && OWGetLastError() == ErrPortState, "OWClose with no port");
  expect(OWReset() == 0 && OWGetLastError() == ErrPortIo, "OWReset with no port");
  expect(OWSend(0xCC) == 0, "OWSend with no port");
  uint8_t value = 0x55;
  expect(OWResive(&value) == 0, "OWResive with no port");

  uint8_t block[OWBlockMaxLength + 1];
  memset(block, 0xFF, sizeof block);
  expect(OWBlock(NULL, 9) == 0 && OWGetLastError() == ErrPortState, "OWBlock of no buffer");
  expect(OWBlock(block, 0) == 0 && OWGetLastError() == ErrPortState, "OWBlock of no bytes");
  expect(OWBlock(block, OWBlockMaxLength + 1) == 0 && OWGetLastError() == ErrPortState, "OWBlock of too many bytes");
  expect(OWBlock(block, OWBlockMaxLength) == 0 && OWGetLastError() == ErrPortIo, "OWBlock with no port");

  SearchState state;
  memset(&state, 0xA5, sizeof state);
  expect(OWFindFirst(&state) == 0 && state.Found == 0, "OWFindFirst with no port");
  expect(OWFindNext(&state) == 0 && state.Found == 0, "OWFindNext with no port");
  expect(sizeof(SearchState) == 21, "SearchState is 21 bytes");

  if (failures == 0) printf("c_consumer: every export called\n");
  return failures == 0 ? 0 : 1;
}
