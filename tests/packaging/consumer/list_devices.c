/* Lists the devices on a 1-Wire bus: wirelink as another project uses it. */
#include <stdio.h>
#include <wirelink.h>

int main(int argc, char** argv) {
  if (argc != 2 || !OWOpen(argv[1])) return fprintf(stderr, "cannot open the port\n"), 1;
  SearchState s;
  for (OWBool ok = OWFindFirst(&s); ok && s.Found; ok = OWFindNext(&s))
    printf("%02X%02X%02X%02X%02X%02X%02X%02X\n", s.RomCode[0], s.RomCode[1], s.RomCode[2], s.RomCode[3],
           s.RomCode[4], s.RomCode[5], s.RomCode[6], s.RomCode[7]);
  return OWClose() ? 0 : 1;
}
