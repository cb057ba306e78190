/* misbehave: a DSP program that ends the ways a healthy one never does, for
 * qvrun's tests.
 *
 *   misbehave abort        abort()s after a line of output: no exit report
 *   misbehave vanish N     leaves the process with status N without reporting
 *   misbehave spin         loops for ever without a hostcall
 *   misbehave wait         reads standard input until its end, then exits 0 */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "dsp/qvdsp.h"

static volatile int keep_spinning = 1;

static int misbehave_main(int argc, char** argv) {
  const char* how = argc > 1 ? argv[1] : "";
  qv_printf("misbehave: %s\n", how);
  if (strcmp(how, "abort") == 0) abort();
  if (strcmp(how, "vanish") == 0) _exit(argc > 2 ? atoi(argv[2]) : 0);
  if (strcmp(how, "spin") == 0) {
    while (keep_spinning) {
    }
  }
  if (strcmp(how, "wait") == 0) {
    char buffer[64];
    while (qv_read(0, buffer, sizeof buffer) > 0) {
    }
    return 0;
  }
  qv_dprintf(2, "misbehave: abort, vanish N, spin or wait\n");
  return 2;
}
QVDSP_PROGRAM(misbehave, misbehave_main)
