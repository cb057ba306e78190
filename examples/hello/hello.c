/* hello: greets, shows its arguments and the board it runs on, and ends with
 * the exit code it is asked for.
 *
 *   hello [--exit N] [NAME...]
 *
 * Greets each NAME (or the world), lists its arguments and exits with N
 * (default 0). An --exit without a number is an error: exit code 2. */
#include <stdlib.h>
#include <string.h>

#include "dsp/qvdsp.h"

/* Reads "--exit N" at the front into *code and says where the names begin;
 * 0, or -1 (with a message) when N is not a number. */
static int exit_code_asked(int argc, char** argv, int* code, int* first_name) {
  *code = 0;
  *first_name = 1;
  if (argc < 2 || strcmp(argv[1], "--exit") != 0) return 0;
  char* end = NULL;
  long value = argc > 2 ? strtol(argv[2], &end, 10) : 0;
  if (argc < 3 || *argv[2] == '\0' || *end != '\0' || value < -2147483647L - 1 || value > 2147483647L) {
    qv_dprintf(2, "hello: --exit wants a number\n");
    return -1;
  }
  *code = (int)value;
  *first_name = 3;
  return 0;
}

static int hello_main(int argc, char** argv) {
  int code = 0, first_name = 1;
  if (exit_code_asked(argc, argv, &code, &first_name) != 0) return 2;

  if (first_name >= argc) qv_printf("Hello, world!\n");
  for (int i = first_name; i < argc; ++i) qv_printf("Hello, %s!\n", argv[i]);
  qv_printf("hello: %d argument%s on a %s-endian board; exit code %d (0x%x)\n", argc, argc == 1 ? "" : "s",
            qv_board_big_endian() ? "big" : "little", code, (unsigned)code);
  for (int i = 0; i < argc; ++i) qv_printf("  argv[%d] = \"%s\"\n", i, argv[i]);
  return code;
}
QVDSP_PROGRAM(hello, hello_main)
