/* DSP programs whose requests the observation tests check: one request or more
 * of every family, and a program that keeps the trace busy from many nodes. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "dsp/qvdsp.h"

static char* joined(const char* directory, const char* name) {
  size_t a = strlen(directory), b = strlen(name);
  char* path = qv_malloc(a + b + 2);
  if (path == NULL) return NULL;
  memcpy(path, directory, a);
  path[a] = '/';
  memcpy(path + a + 1, name, b + 1);
  return path;
}

/* A raw request of `opcode` with a string in arg1; its result. */
static int32_t string_request(uint32_t opcode, const char* text) {
  size_t length = strlen(text) + 1;
  char* copy = qv_malloc(length);
  if (copy == NULL) return -1000;
  memcpy(copy, text, length);
  QvHostcall call = {0};
  call.opcode = opcode;
  call.arg[0] = qv_dsp_address(copy);
  if (qv_hostcall(&call) != 0) return -1001;
  qv_free(copy);
  return (int32_t)call.result;
}

/* argv[1]: a scratch directory of the host's. Each step below is one line of
 * the test's table, in this order; the program returns 7. */
static int every_family_main(int argc, char** argv) {
  if (argc < 2) return 100;
  char* data = joined(argv[1], "data.txt");
  char* missing = joined(argv[1], "missing");
  if (data == NULL || missing == NULL) return 101;
  /* files */
  int fd = qv_open(data, QV_O_WRONLY | QV_O_CREAT | QV_O_TRUNC, 0644);
  qv_write(fd, "hello", 5);
  qv_close(fd);
  fd = qv_open(data, QV_O_RDONLY, 0);
  char buffer[64];
  qv_read(fd, buffer, sizeof buffer);
  qv_close(fd);
  qv_open(missing, QV_O_RDONLY, 0);
  qv_access("bad\nname", 0);
  /* console */
  qv_write(1, "out\n", 4);
  qv_isatty(1);
  /* process */
  qv_time(NULL);
  /* environment */
  qv_putenv("QVOBSERVED=yes");
  qv_getenv("QVOBSERVED");
  /* directories */
  QvDir* dir = qv_opendir(argv[1]);
  if (dir != NULL) qv_closedir(dir);
  qv_opendir(missing);
  /* sockets */
  int s = qv_socket(2, 2, 0); /* AF_INET, SOCK_DGRAM */
  qv_closesocket(s);
  qv_closesocket(s);
  /* search path */
  string_request(QV_HC_OPENDLL, "no-such-library.dll");
  return 7;
}
QVDSP_PROGRAM(obs_every_family, every_family_main)

/* argv[1] requests, each a stat of a long name that does not exist, so that
 * every trace line is long; returns 0. */
static int busy_main(int argc, char** argv) {
  int count = argc > 1 ? atoi(argv[1]) : 100;
  static const char name[] = "/nonexistent/observed/a-name-long-enough-to-be-cut-in-the-trace-lines-0123456789";
  QvStat status;
  for (int i = 0; i < count; ++i) qv_stat(name, &status);
  return 0;
}
QVDSP_PROGRAM(obs_busy, busy_main)
