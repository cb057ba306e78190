/* DSP programs for the end-to-end tests of the library, written in C against
 * dsp/qvdsp.h. The same source runs as threads of the test and as a child
 * process (the first argument of the executable names the program). */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "dsp/qvdsp.h"

/* Prints its arguments to standard output, a line to standard error, and one to
 * each of "/dev/stdout" and "/dev/stderr" opened by name; returns argc. */
static int args_main(int argc, char** argv) {
  qv_printf("argc=%d\n", argc);
  for (int i = 0; i < argc; ++i) qv_printf("argv[%d]=%s\n", i, argv[i]);
  qv_dprintf(2, "on fd 2\n");
  int out = qv_open("/dev/stdout", QV_O_WRONLY, 0);
  int err = qv_open("/dev/stderr", QV_O_WRONLY, 0);
  if (out < 0 || err < 0) return -100;
  qv_write(out, "via /dev/stdout\n", 16);
  qv_write(err, "via /dev/stderr\n", 16);
  qv_close(out);
  qv_close(err);
  return argc;
}
QVDSP_PROGRAM(e2e_args, args_main)

/* Returns the number in argv[1] (decimal or 0x hex). */
static int exit_main(int argc, char** argv) { return argc > 1 ? (int)strtol(argv[1], NULL, 0) : -1; }
QVDSP_PROGRAM(e2e_exit, exit_main)

/* Reads standard input until its end and prints each read as [count:text], with
 * CR and LF shown as \r and \n; returns the number of reads that gave data.
 * With argv[1] "forever" an end of input does not end it, only a failed read. */
static int input_main(int argc, char** argv) {
  int forever = argc > 1 && strcmp(argv[1], "forever") == 0;
  int reads = 0;
  for (;;) {
    char buffer[64];
    int32_t n = qv_read(0, buffer, sizeof buffer);
    if (n < 0 || (n == 0 && !forever)) break;
    if (n == 0) continue;
    ++reads;
    char shown[200];
    int k = 0;
    for (int32_t i = 0; i < n; ++i) {
      if (buffer[i] == '\r' || buffer[i] == '\n') {
        shown[k++] = '\\';
        shown[k++] = buffer[i] == '\r' ? 'r' : 'n';
      } else {
        shown[k++] = buffer[i];
      }
    }
    shown[k] = '\0';
    qv_printf("[%d:%s]", (int)n, shown);
  }
  return reads;
}
QVDSP_PROGRAM(e2e_input, input_main)

/* One write to standard output and one read of standard input: returns
 * 100 + 10 * written + read. */
static int console_probe_main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  int32_t written = qv_write(1, "x", 1);
  char buffer[8];
  int32_t got = qv_read(0, buffer, sizeof buffer);
  return 100 + 10 * written + got;
}
QVDSP_PROGRAM(e2e_console_probe, console_probe_main)

/* Writes through a raw hostcall to the host handle given in argv[1], a number the
 * host never issued to the program. Returns 0 when the host refused it with
 * EBADF, 1 when it wrote, 2 for another outcome. */
static int raw_handle_main(int argc, char** argv) {
  if (argc < 2) return 3;
  char* text = qv_malloc(8);
  if (text == NULL) return 4;
  memcpy(text, "leak\n", 5);
  QvHostcall call = {0};
  call.opcode = QV_HC_WRITE;
  call.arg[0] = (uint32_t)strtoul(argv[1], NULL, 0);
  call.arg[1] = qv_dsp_address(text);
  call.arg[2] = 5;
  if (qv_hostcall(&call) != 0) return 5;
  qv_free(text);
  if ((int32_t)call.result == -1 && call.error == QV_EBADF) return 0;
  return (int32_t)call.result == 5 ? 1 : 2;
}
QVDSP_PROGRAM(e2e_raw_handle, raw_handle_main)

/* Opens each named library file through the search path (HC_OPENDLL) and prints
 * "name:ok" or "name:errno"; returns the number opened. */
static int libraries_main(int argc, char** argv) {
  int opened = 0;
  for (int i = 1; i < argc; ++i) {
    size_t length = strlen(argv[i]) + 1;
    char* name = qv_malloc(length);
    if (name == NULL) return -1;
    memcpy(name, argv[i], length);
    QvHostcall call = {0};
    call.opcode = QV_HC_OPENDLL;
    call.arg[0] = qv_dsp_address(name);
    if (qv_hostcall(&call) != 0) return -2;
    qv_free(name);
    if ((int32_t)call.result >= 0) {
      ++opened;
      qv_printf("%s:ok\n", argv[i]);
      QvHostcall close_call = {0};
      close_call.opcode = QV_HC_CLOSE;
      close_call.arg[0] = call.result;
      qv_hostcall(&close_call);
    } else {
      qv_printf("%s:%u\n", argv[i], (unsigned)call.error);
    }
  }
  return opened;
}
QVDSP_PROGRAM(e2e_libraries, libraries_main)

static void* write_forever(void* argument) {
  (void)argument;
  while (qv_write(1, "0123456789abcdef", 16) >= 0) {
  }
  return NULL;
}

/* argv[1] threads write to standard output until the host goes away; then the
 * program returns 0. */
static int flood_main(int argc, char** argv) {
  int threads = argc > 1 ? atoi(argv[1]) : 1;
  if (threads < 1 || threads > 8) return 100;
  qv_thread_t handles[8];
  for (int t = 0; t < threads; ++t)
    if (qv_thread_create(&handles[t], write_forever, NULL) != 0) return 101;
  for (int t = 0; t < threads; ++t) qv_thread_join(handles[t], NULL);
  return 0;
}
QVDSP_PROGRAM(e2e_flood, flood_main)
