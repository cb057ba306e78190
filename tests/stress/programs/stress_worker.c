/* The stress test's DSP program. argv: the scratch directory, the node number,
 * a tag naming this run, the number of threads (1 to 4) and of rounds, and the
 * value of CRT_STRESS_VALUE in the host's environment. Each thread makes its
 * rounds of mixed requests, every one checked: a file of its own written and
 * read back, a numbered line on standard output, a listing of the directory,
 * the environment variable, the clock, and an
 * exchange over a socket pair on 127.0.0.1 (a stream on thread 0, datagrams on
 * the others). The last line is "done <tag> calls=<n> bytes=<n>": the calls
 * made and the bytes compared. 0 when every check held, else the failed step. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dsp/qvdsp.h"
#include "tests/dsp/programs/check.h"
#include "tests/robustness/programs/file_check.h"

static const char kEnvironmentName[] = "CRT_STRESS_VALUE";
enum { kMaxThreads = 4, kMaxFileBytes = 8192 + 256, kMaxPacket = 256, kPatternLength = 32 };
static const int32_t kWaitMicroseconds = 2000000; /* a socket wait that long means a fault */

typedef struct Worker {
  const char* dir;
  int node;
  const char* tag;
  const char* environment_value;
  int thread;
  int rounds;
  char path[512];
  int32_t last_time;
  uint32_t calls;
  uint32_t bytes;
  int failed;
} Worker;

static uint32_t seed_of(const Worker* w, int round) {
  uint32_t x = (uint32_t)w->node * 7919u + (uint32_t)w->thread * 104729u + (uint32_t)round * 31u;
  for (const char* c = w->tag; *c; ++c) x = x * 33u + (uint8_t)*c;
  return x;
}

static int file_round(Worker* w, uint32_t seed) {
  char data[kMaxFileBytes], back[kMaxFileBytes + 1];
  const uint32_t size = 256 + seed % (kMaxFileBytes - 256);
  fill_pattern(data, size, seed);
  CHECK(10, write_whole_file(w->path, data, size, &w->calls) == 0);
  CHECK(11, file_holds(w->path, data, size, back, &w->calls));
  w->bytes += size;
  return 0;
}

/* "<tag> t<thread> r<round> " and 32 letters that the host recomputes. */
static int console_round(Worker* w, int round) {
  char line[160];
  int n = snprintf(line, sizeof line - kPatternLength - 1, "%s t%d r%d ", w->tag, w->thread, round);
  CHECK(20, n > 0 && n < (int)sizeof line - kPatternLength - 1);
  for (int i = 0; i < kPatternLength; ++i) line[n + i] = (char)('a' + (round * 7 + w->thread * 3 + i) % 26);
  line[n + kPatternLength] = '\n';
  const int32_t length = n + kPatternLength + 1;
  CHECK(21, qv_write(1, line, (uint32_t)length) == length);
  w->calls += 1;
  return 0;
}

static int listing_round(Worker* w) {
  QvDir* dir = qv_opendir(w->dir);
  w->calls += 1;
  CHECK(30, dir != NULL);
  int dot = 0;
  qv_errno = 0;
  for (;;) {
    QvDirent* entry = qv_readdir(dir);
    w->calls += 1;
    if (entry == NULL) break;
    if (strcmp(entry->name, ".") == 0) dot = 1;
  }
  const int read_error = qv_errno;
  /* Closed on every path: the listing's record is the program's own memory. */
  const int closed = qv_closedir(dir);
  w->calls += 1;
  CHECK(31, read_error == 0 && dot);
  CHECK(32, closed == 0);
  return 0;
}

/* Reads a variable the host set before the library started. Only reads: a
 * change (HC_PUTENV) would race with the host's own readers of its environment,
 * which start the child processes. */
static int environment_round(Worker* w) {
  const char* value = qv_getenv(kEnvironmentName);
  w->calls += 1;
  CHECK(40, value != NULL && strcmp(value, w->environment_value) == 0);
  w->bytes += (uint32_t)strlen(value);
  return 0;
}

static int clock_round(Worker* w) {
  const int32_t now = qv_time(NULL);
  w->calls += 1;
  CHECK(50, now > 1000000000 && now >= w->last_time);
  w->last_time = now;
  return 0;
}

static QvSockAddrIn loopback(uint16_t port) {
  QvSockAddrIn address;
  memset(&address, 0, sizeof address);
  address.family = QV_AF_INET;
  address.port = qv_htons(port);
  address.address = qv_htonl(QV_INADDR_LOOPBACK);
  return address;
}

/* A socket bound to an ephemeral port of 127.0.0.1; -1 on failure. */
static int bound(Worker* w, int type, uint16_t* port) {
  int s = qv_socket(QV_AF_INET, type, 0);
  w->calls += 1;
  if (s < 0) return -1;
  QvSockAddrIn address = loopback(0);
  int32_t length = (int32_t)sizeof address;
  w->calls += 2;
  if (qv_bind(s, &address, length) != 0 || qv_getsockname(s, &address, &length) != 0) {
    qv_closesocket(s);
    return -1;
  }
  *port = qv_ntohs(address.port);
  return s;
}

static int readable(Worker* w, int s) {
  QvFdSet read;
  QvTimeval limit = {kWaitMicroseconds / 1000000, kWaitMicroseconds % 1000000};
  qv_fd_zero(&read);
  qv_fd_set(s, &read);
  w->calls += 1;
  return qv_select(1, &read, NULL, NULL, &limit) == 1;
}

/* The bytes one exchange sends: 16 to kMaxPacket - 1 of them. */
static uint32_t packet(char* out, uint32_t seed) {
  const uint32_t size = 16 + seed % (kMaxPacket - 16);
  fill_pattern(out, size, seed);
  return size;
}

static int stream_round(Worker* w, uint32_t seed) {
  char out[kMaxPacket], in[kMaxPacket];
  const uint32_t size = packet(out, seed);
  uint16_t port = 0;
  int listener = bound(w, QV_SOCK_STREAM, &port);
  CHECK(60, listener >= 0);
  int client = qv_socket(QV_AF_INET, QV_SOCK_STREAM, QV_IPPROTO_TCP);
  QvSockAddrIn to = loopback(port);
  w->calls += 2;
  CHECK(61, qv_listen(listener, 1) == 0 && client >= 0);
  CHECK(62, qv_connect(client, &to, (int32_t)sizeof to) == 0);
  CHECK(63, readable(w, listener));
  int server = qv_accept(listener, NULL, NULL);
  w->calls += 2;
  CHECK(64, server >= 0);
  CHECK(65, qv_send(client, out, size, 0) == (int32_t)size);
  uint32_t received = 0;
  while (received < size) {
    CHECK(66, readable(w, server));
    int32_t n = qv_recv(server, in + received, size - received, 0);
    w->calls += 1;
    CHECK(67, n > 0);
    received += (uint32_t)n;
  }
  CHECK(68, memcmp(in, out, size) == 0);
  /* Closed abortively, client first: no connection is left in TIME_WAIT, so
   * thousands of rounds do not use up the host's ephemeral ports. The option
   * value is the host's struct linger, passed as it lies. */
  const struct {
    int32_t on;
    int32_t seconds;
  } abortive = {1, 0};
  CHECK(69, qv_setsockopt(client, QV_SOL_SOCKET, QV_SO_LINGER, &abortive, (int32_t)sizeof abortive) == 0);
  w->calls += 4;
  CHECK(70, qv_closesocket(client) == 0 && qv_closesocket(server) == 0 && qv_closesocket(listener) == 0);
  w->bytes += size;
  return 0;
}

static int datagram_round(Worker* w, uint32_t seed) {
  char out[kMaxPacket], in[kMaxPacket];
  const uint32_t size = packet(out, seed);
  uint16_t port = 0;
  int s = bound(w, QV_SOCK_DGRAM, &port);
  CHECK(80, s >= 0);
  QvSockAddrIn to = loopback(port), from;
  w->calls += 1;
  CHECK(81, qv_sendto(s, out, size, 0, &to, (int32_t)sizeof to) == (int32_t)size);
  CHECK(82, readable(w, s));
  int32_t room = (int32_t)sizeof from;
  w->calls += 1;
  CHECK(83, qv_recvfrom(s, in, sizeof in, 0, &from, &room) == (int32_t)size);
  CHECK(84, memcmp(in, out, size) == 0 && qv_ntohs(from.port) == port);
  w->calls += 1;
  CHECK(85, qv_closesocket(s) == 0);
  w->bytes += size;
  return 0;
}

static int one_round(Worker* w, int round) {
  const uint32_t seed = seed_of(w, round);
  int step = file_round(w, seed);
  if (step == 0) step = console_round(w, round);
  if (step == 0) step = listing_round(w);
  if (step == 0) step = environment_round(w);
  if (step == 0) step = clock_round(w);
  if (step == 0) step = w->thread == 0 ? stream_round(w, seed) : datagram_round(w, seed);
  return step;
}

static void* work(void* argument) {
  Worker* w = argument;
  for (int round = 0; round < w->rounds && w->failed == 0; ++round) w->failed = one_round(w, round);
  if (w->failed == 0 && qv_remove(w->path) != 0) w->failed = 90;
  return NULL;
}

static int stress_main(int argc, char** argv) {
  CHECK(1, argc == 7);
  const int threads = atoi(argv[4]);
  CHECK(2, threads >= 1 && threads <= kMaxThreads);
  Worker workers[kMaxThreads];
  qv_thread_t handles[kMaxThreads];
  for (int t = 0; t < threads; ++t) {
    Worker* w = &workers[t];
    memset(w, 0, sizeof *w);
    w->dir = argv[1];
    w->node = atoi(argv[2]);
    w->tag = argv[3];
    w->thread = t;
    w->rounds = atoi(argv[5]);
    w->environment_value = argv[6];
    snprintf(w->path, sizeof w->path, "%s/%s-t%d.dat", w->dir, w->tag, t);
    CHECK(3, qv_thread_create(&handles[t], work, w) == 0);
  }
  uint32_t calls = 0, bytes = 0;
  int failed = 0;
  for (int t = 0; t < threads; ++t) {
    qv_thread_join(handles[t], NULL);
    calls += workers[t].calls;
    bytes += workers[t].bytes;
    if (failed == 0) failed = workers[t].failed;
  }
  if (failed != 0) return failed;
  CHECK(4, qv_printf("done %s calls=%u bytes=%u\n", argv[3], (unsigned)calls, (unsigned)bytes) > 0);
  return 0;
}
QVDSP_PROGRAM(stress_worker, stress_main)
