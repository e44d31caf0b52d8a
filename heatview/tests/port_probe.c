/* port_probe PORT: whether the driver can take the port now. Exit status 0
   when OWOpen succeeds (the port is closed again at once), 1 when it fails
   (its last-error code on standard error), 2 on bad usage. */
#include <stdio.h>

#include "wirelink.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fputs("Usage: port_probe PORT\n", stderr);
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
