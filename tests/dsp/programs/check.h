/* The step check of the tests' DSP programs: a failed condition is reported on
 * standard error and the program returns the step's number. */
#ifndef TESTS_DSP_PROGRAMS_CHECK_H
#define TESTS_DSP_PROGRAMS_CHECK_H

#include "dsp/qvdsp.h"

#define CHECK(step, condition)                                                        \
  do {                                                                                \
    if (!(condition)) {                                                               \
      qv_dprintf(2, "step %d failed: %s (errno %d)\n", step, #condition, qv_errno); \
      return step;                                                                    \
    }                                                                                 \
  } while (0)

#endif
