/* A DSP program: greets whoever its first argument names and exits with 42. */
#include "dsp/qvdsp.h"

static int greet_main(int argc, char** argv) {
  qv_printf("greetings from the board, %s, on a %s-endian board\n", argc > 1 ? argv[1] : "nobody",
            qv_board_big_endian() ? "big" : "little");
  return 42;
}
QVDSP_PROGRAM(greet, greet_main)
