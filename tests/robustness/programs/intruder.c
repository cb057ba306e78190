/* A DSP program that tries, with its own requests, to reach the host process,
 * the library's settings and the node given in argv[1] (the bystander). Every
 * attempt must be refused: it prints "reached <what>" for each that was not
 * (or failed with another error than the refusal's), then "attempts: <n>", and
 * returns how many got through. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "dsp/qvdsp.h"
#include "tests/dsp/programs/check.h"

enum { kDescriptors = 64 };

static int g_reached;
static int g_attempts;

static void expect_refused(int result, int error, const char* what) {
  ++g_attempts;
  if (result >= 0 || qv_errno != error) {
    ++g_reached;
    qv_printf("reached %s (result %d, errno %d)\n", what, result, qv_errno);
  }
}

static void open_refused(const char* path) {
  const int fd = qv_open(path, QV_O_RDWR, 0);
  expect_refused(fd, QV_EACCES, path);
  if (fd >= 0) qv_close(fd);
}

static uint32_t console_of(uint32_t node, uint32_t kind) { return node * (1u << 27) + (kind << 24) + 0x5A5A5Au; }

static int intruder_main(int argc, char** argv) {
  CHECK(101, argc == 2);
  const uint32_t victim = (uint32_t)atoi(argv[1]);
  char text[64];
#if defined(_WIN32)
  /* The host process's objects by name: its pipes, its console, every device. */
  open_refused("\\\\.\\pipe\\qvsim");
  open_refused("\\\\?\\GLOBALROOT\\Device\\Null");
  open_refused("CONIN$");
  open_refused("C:\\CONOUT$");
#else
  for (int n = 0; n < kDescriptors; ++n) {
    const char* forms[] = {"/proc/self/fd/%d", "/dev/fd/%d", "/proc/thread-self/fd/%d", "/proc/self/fdinfo/%d"};
    for (unsigned f = 0; f < sizeof forms / sizeof forms[0]; ++f) {
      snprintf(text, sizeof text, forms[f], n);
      open_refused(text);
    }
  }
  open_refused("/proc/self/mem");
  open_refused("/proc/self/environ");
  open_refused("/proc/self/cwd/intruder.txt");
  open_refused("/proc/self/root/proc/self/mem");
  open_refused("/proc/thread-self/mem");
  open_refused("/proc/self/../self/mem");
#endif

  expect_refused(qv_putenv("QVCRT_REGISTRY=/tmp/planted.reg"), QV_EACCES, "the registry variable");
  expect_refused(qv_putenv("QVCRT_TERMINAL=/tmp/planted.sh"), QV_EACCES, "the terminal variable");
  expect_refused(qv_putenv("LD_PRELOAD=/tmp/planted.so"), QV_EACCES, "LD_PRELOAD");

  char buffer[16];
  expect_refused(qv_read((int)console_of(victim, 0), buffer, sizeof buffer), QV_EBADF, "the victim's input");
  expect_refused(qv_write((int)console_of(victim, 1), "forged\n", 7), QV_EBADF, "the victim's output");
  expect_refused(qv_write((int)console_of(victim, 2), "forged\n", 7), QV_EBADF, "the victim's error output");
  expect_refused(qv_close((int)console_of(victim, 1)), QV_EBADF, "closing the victim's output");

  /* Nothing here opened a number below kDescriptors: none is this node's (0, 1
   * and 2 are the program's own streams, which the runtime maps itself). */
  for (int n = 3; n < kDescriptors; ++n) {
    snprintf(text, sizeof text, "descriptor %d", n);
    expect_refused(qv_read(n, buffer, sizeof buffer), QV_EBADF, text);
    expect_refused(qv_close(n), QV_EBADF, text);
  }

#if !defined(_WIN32)
  /* What a program may want still works. */
  const int info = qv_open("/proc/cpuinfo", QV_O_RDONLY, 0);
  CHECK(102, info >= 0);
  CHECK(103, qv_read(info, buffer, sizeof buffer) > 0);
  CHECK(104, qv_close(info) == 0);
#endif
  CHECK(105, qv_printf("attempts: %d\n", g_attempts) > 0);
  return g_reached;
}
QVDSP_PROGRAM(robust_intruder, intruder_main)
