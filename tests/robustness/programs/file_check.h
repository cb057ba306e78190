/* Files with content checks for the DSP programs of the robustness and stress
 * tests: a pattern that depends on a seed, written whole and compared on the
 * way back. */
#ifndef TESTS_ROBUSTNESS_PROGRAMS_FILE_CHECK_H
#define TESTS_ROBUSTNESS_PROGRAMS_FILE_CHECK_H

#include <stdint.h>
#include <string.h>
#include <time.h>

#include "dsp/qvdsp.h"

/* Bytes that differ with the seed and along the buffer. */
static inline void fill_pattern(char* buffer, uint32_t size, uint32_t seed) {
  uint32_t x = seed * 2654435761u + 1u;
  for (uint32_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    buffer[i] = (char)(x >> 16);
  }
}

/* 0 when `size` bytes of `data` are in the file `path`, replacing it. Adds the
 * calls it made to `*calls`. */
static inline int write_whole_file(const char* path, const char* data, uint32_t size, uint32_t* calls) {
  int fd = qv_open(path, QV_O_WRONLY | QV_O_CREAT | QV_O_TRUNC | QV_O_BINARY, 0644);
  *calls += 1;
  if (fd < 0) return -1;
  uint32_t done = 0;
  while (done < size) {
    int32_t n = qv_write(fd, data + done, size - done);
    *calls += 1;
    if (n <= 0) break;
    done += (uint32_t)n;
  }
  int closed = qv_close(fd);
  *calls += 1;
  return done == size && closed == 0 ? 0 : -1;
}

/* Non-zero when the file `path` holds exactly the `size` bytes of `expected`;
 * `scratch` has room for `size` + 1 bytes. Adds the calls it made to `*calls`. */
static inline int file_holds(const char* path, const char* expected, uint32_t size, char* scratch,
                             uint32_t* calls) {
  int fd = qv_open(path, QV_O_RDONLY | QV_O_BINARY, 0);
  *calls += 1;
  if (fd < 0) return 0;
  uint32_t done = 0;
  for (;;) {
    int32_t n = qv_read(fd, scratch + done, size + 1 - done);
    *calls += 1;
    if (n <= 0) break;
    done += (uint32_t)n;
    if (done == size + 1) break;
  }
  qv_close(fd);
  *calls += 1;
  return done == size && memcmp(scratch, expected, size) == 0;
}

/* The runtime has no sleep of its own; a simulated DSP program runs on the host. */
static inline void pause_ms(long ms) {
  struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&pause, NULL);
}

#endif
