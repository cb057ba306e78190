/* A DSP program built against an installed tree. */
#include "dsp/qvdsp.h"

static int greet_main(int argc, char** argv) {
  qv_printf("greetings from the installed runtime, %s, on a %s-endian board\n", argc > 1 ? argv[1] : "nobody",
            qv_board_big_endian() ? "big" : "little");
  return 42;
}
QVDSP_PROGRAM(greet, greet_main)
