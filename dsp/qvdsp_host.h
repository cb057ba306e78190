/* For host programs and tests that run a registered DSP program as a thread of
 * their own process on a simulated board. */
#ifndef DSP_QVDSP_HOST_H
#define DSP_QVDSP_HOST_H

#include "dsp/qvdsp.h"
#include "sim/qvsim.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the program registered under `name` on `board`; QVSIM_E_INVALID when
 * no program has that name. */
static inline int32_t qvdsp_start_thread(int32_t board, const char* name, const QvsimStartOptions* options) {
  const QvdspProgram* program = qvdsp_find_program(name);
  if (program == NULL) return QVSIM_E_INVALID;
  return qvsim_start_thread(board, qvdsp_thread_entry, (void*)program, options);
}

#ifdef __cplusplus
}
#endif

#endif
