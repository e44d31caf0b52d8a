/* Preloaded into owserver when it drives owsim's DS2480B through a
 * pseudo-terminal: its tcflush() discards input only.
 *
 * OWFS flushes both directions before each exchange with the chip
 * (tcflush(TCIOFLUSH)), and it writes some commands without waiting for an
 * answer: after each search pass, the switch to command mode and the
 * accelerator's off command (E3h A1h). Through a UART those two bytes are
 * in the transmitter's FIFO or on the wire when the flush comes, and the
 * chip gets them. Through a pseudo-terminal they wait in the kernel's
 * buffer for its worker to hand them to owsim, and the writer's output
 * flush throws them away: the chip stays in data mode with the
 * accelerator on, and takes the next reset for a search byte. On a busy
 * machine that happens in most runs. Keeping the output makes the
 * pseudo-terminal behave as the serial line OWFS was written for; the
 * input flush, which discards stale responses, is kept as it is. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <termios.h>

int tcflush(int fd, int queue) {
  static int (*real)(int, int);
  if (real == 0) {
    *(void**)(&real) = dlsym(RTLD_NEXT, "tcflush");
    if (real == 0) return -1;
  }
  if (queue == TCOFLUSH) return 0;
  if (queue == TCIOFLUSH) queue = TCIFLUSH;
  return real(fd, queue);
}
