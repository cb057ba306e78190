/* misbehave: a DSP program that ends the ways a healthy one never does, for
 * qvrun's tests.
 *
 *   misbehave abort        abort()s after a line of output: no exit report
 *   misbehave fault        writes through a null pointer (an access violation)
 *   misbehave trap         runs an illegal instruction
 *   misbehave vanish N     leaves the process with status N without reporting
 *   misbehave spin         loops for ever without a hostcall
 *   misbehave wait         reads standard input until its end, then exits 0 */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "dsp/qvdsp.h"

#if defined(_WIN32)
#include <windows.h>

/* An unhandled exception ends the process with the exception's code, as on a
 * machine without a just-in-time debugger; Wine's would write its report into
 * the program's output. */
static LONG WINAPI end_the_process(EXCEPTION_POINTERS* exception) {
  (void)exception;
  return EXCEPTION_EXECUTE_HANDLER;
}
#endif

static volatile int keep_spinning = 1;
/* Read at run time, so that the compiler cannot turn the write into a trap. */
static volatile int* volatile nowhere = 0;

static int misbehave_main(int argc, char** argv) {
  const char* how = argc > 1 ? argv[1] : "";
  qv_printf("misbehave: %s\n", how);
#if defined(_WIN32)
  SetUnhandledExceptionFilter(end_the_process);
#endif
  if (strcmp(how, "abort") == 0) abort();
  if (strcmp(how, "fault") == 0) *nowhere = 1;
  if (strcmp(how, "trap") == 0) __builtin_trap();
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
  qv_dprintf(2, "misbehave: abort, fault, trap, vanish N, spin or wait\n");
  return 2;
}
QVDSP_PROGRAM(misbehave, misbehave_main)
