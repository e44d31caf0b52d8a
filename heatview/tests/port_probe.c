/* port_probe PORT: whether the driver can take the port now. Exit status 0
   when OWOpen succeeds (the port is closed again at once), 1 when it fails
   (its last-error code on standard error), 2 on bad usage.
   It opens for the passive adapter, which sends nothing at the open: finding
   out the adapter would send a probe byte, a reset pulse on a passive line,
   and a parasite-powered part still converting for the program just closed
   would lose its conversion to the test's own check. */
#include <stdio.h>
#include <stdlib.h>

#include "wirelink.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fputs("Usage: port_probe PORT\n", stderr);
    return 2;
  }
  if (setenv("WIRELINK_ADAPTER", "passive", 1) != 0) {
    perror("port_probe: setenv");
    return 2;
  }
  if (!OWOpen(argv[1])) {
    fprintf(stderr, "port_probe: OWOpen failed, error code %d\n", (int)OWGetLastError());
    return 1;
  }
  if (!OWClose()) {
    fprintf(stderr, "port_probe: OWClose failed, error code %d\n", (int)OWGetLastError());
    return 1;
  }
  return 0;
}
