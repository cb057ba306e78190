/* DSP programs of the message server's end-to-end tests, on the DSP runtime.
 * Linked into the test to run as threads, and built as an executable of its own
 * (the first argument names the program) to run as child processes. */
#include <stdint.h>

#include "dsp/qvdsp.h"

/* One line on standard output; returns 3 once it was written whole. */
static int hello_main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  return qv_printf("hello\n") == 6 ? 3 : 100;
}
QVDSP_PROGRAM(hello, hello_main)

/* One read from standard input; returns what it returned. */
static int read_once_main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  char buffer[16];
  return (int)qv_read(0, buffer, sizeof buffer);
}
QVDSP_PROGRAM(read_once, read_once_main)

static void* read_standard_input(void* result) {
  char buffer[16];
  *(int32_t*)result = qv_read(0, buffer, sizeof buffer);
  return NULL;
}

/* Two threads at once: one reads from standard input, the other writes "second"
 * to standard output. 0 when both got their full counts. */
static int read_and_write_main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  int32_t read_result = -2;
  qv_thread_t reader;
  if (qv_thread_create(&reader, read_standard_input, &read_result) != 0) return 101;
  int32_t written = qv_write(1, "second", 6);
  qv_thread_join(reader, NULL);
  if (written != 6) return 102;
  if (read_result != 5) return 103;
  return 0;
}
QVDSP_PROGRAM(read_and_write, read_and_write_main)
