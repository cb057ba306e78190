// Invariants of fuzz targets. A broken one is a finding like a crash: reported
// and ended with abort(), which libFuzzer records as a crash and a replay test
// as a failure.
#ifndef FUZZ_SUPPORT_CHECK_H
#define FUZZ_SUPPORT_CHECK_H

#include <cstdio>
#include <cstdlib>

#define CRT_FUZZ_CHECK(condition)                                                             \
  do {                                                                                        \
    if (!(condition)) {                                                                       \
      std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                           \
    }                                                                                         \
  } while (false)

#endif
