#ifndef TESTS_E2E_HOST_PROGRAM_H
#define TESTS_E2E_HOST_PROGRAM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Runs the DSP program on `dsp` as node 0 with its output on `out_fd`; returns
 * its exit code (or -1), *exited tells whether it reported one. */
int32_t host_program_run(int32_t dsp, int32_t argc, char** argv, int out_fd, int32_t* exited);

#ifdef __cplusplus
}
#endif

#endif
