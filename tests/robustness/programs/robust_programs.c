/* DSP programs of the robustness tests, on the DSP runtime. Linked into the
 * test to run as threads, and built as an executable of their own (the first
 * argument names the program) to run as child processes. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dsp/qvdsp.h"
#include "tests/dsp/programs/check.h"
#include "tests/robustness/programs/file_check.h"

enum { kBystanderBytes = 512, kHealthBytes = 4096 };

/* Runs beside every fault: until the file argv[1] exists, round after round,
 * writes the file argv[2], reads it back and compares, and reports "tick <n>"
 * on standard output. 0 once stopped with every round intact. */
static int bystander_main(int argc, char** argv) {
  CHECK(1, argc == 3);
  char data[kBystanderBytes], back[kBystanderBytes + 1];
  uint32_t calls = 0;
  for (uint32_t round = 0;; ++round) {
    fill_pattern(data, sizeof data, round);
    CHECK(2, write_whole_file(argv[2], data, sizeof data, &calls) == 0);
    CHECK(3, file_holds(argv[2], data, sizeof data, back, &calls));
    CHECK(4, qv_printf("tick %u\n", (unsigned)round) > 0);
    if (qv_access(argv[1], QV_F_OK) == 0) break;
    pause_ms(2);
  }
  CHECK(5, qv_remove(argv[2]) == 0);
  return 0;
}
QVDSP_PROGRAM(robust_bystander, bystander_main)

/* A short healthy run: with a file name in argv[1] it writes and checks that
 * file; prints "healthy argc=<n>" and returns 7. */
static int health_main(int argc, char** argv) {
  if (argc >= 2) {
    char data[kHealthBytes], back[kHealthBytes + 1];
    uint32_t calls = 0;
    fill_pattern(data, sizeof data, (uint32_t)argc);
    CHECK(1, write_whole_file(argv[1], data, sizeof data, &calls) == 0);
    CHECK(2, file_holds(argv[1], data, sizeof data, back, &calls));
    CHECK(3, qv_remove(argv[1]) == 0);
  }
  CHECK(4, qv_printf("healthy argc=%d\n", argc) > 0);
  return 7;
}
QVDSP_PROGRAM(robust_health, health_main)

/* Says "reading", then reads standard input until its end or a failure;
 * returns the number of bytes read. */
static int reader_main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  CHECK(1, qv_printf("reading\n") > 0);
  int32_t total = 0;
  for (;;) {
    char buffer[64];
    int32_t n = qv_read(0, buffer, sizeof buffer);
    if (n <= 0) break;
    total += n;
  }
  return total;
}
QVDSP_PROGRAM(robust_reader, reader_main)

static void* write_lines(void* argument) {
  int thread = (int)(intptr_t)argument;
  for (uint32_t line = 0;; ++line) {
    if (qv_printf("w%d %u\n", thread, (unsigned)line) < 0) break;
  }
  return NULL;
}

/* argv[1] threads (1 to 8) write numbered lines "w<thread> <n>" to standard
 * output until the host goes away; then it returns 0. */
static int writer_main(int argc, char** argv) {
  int threads = argc > 1 ? atoi(argv[1]) : 1;
  CHECK(1, threads >= 1 && threads <= 8);
  qv_thread_t handles[8];
  for (int t = 0; t < threads; ++t) CHECK(2, qv_thread_create(&handles[t], write_lines, (void*)(intptr_t)t) == 0);
  for (int t = 0; t < threads; ++t) qv_thread_join(handles[t], NULL);
  return 0;
}
QVDSP_PROGRAM(robust_writer, writer_main)

/* Says "waiting", waits for a line on standard input (the host's signal that
 * its allocations now fail), then makes one request that allocates on the host:
 * argv[1] "opendir" lists the directory argv[2], "putenv" sets a variable.
 * Prints "<request>: <errno>" and returns the error number (0: it worked). */
static int alloc_probe_main(int argc, char** argv) {
  CHECK(101, argc == 3);
  CHECK(102, qv_printf("waiting\n") > 0);
  char line[8];
  CHECK(103, qv_read(0, line, sizeof line) > 0);
  int error = 0;
  if (strcmp(argv[1], "opendir") == 0) {
    QvDir* dir = qv_opendir(argv[2]);
    if (dir == NULL) error = qv_errno;
    else qv_closedir(dir);
  } else if (strcmp(argv[1], "putenv") == 0) {
    if (qv_putenv("ROBUST_PROBE=1") != 0) error = qv_errno;
  } else {
    return 104;
  }
  CHECK(105, qv_printf("%s: %d\n", argv[1], error) > 0);
  return error;
}
QVDSP_PROGRAM(robust_alloc_probe, alloc_probe_main)

/* The listing left open; kept where it can be reached, as it is the program's
 * own memory. */
static QvDir* g_held_listing;

/* Opens a file (argv[2]), a socket and a listing of argv[3] and leaves them
 * open: with argv[1] "wait" it then says "holding" and reads standard input
 * until its end (to be killed there), with "return" it returns 0 at once. */
static int holder_main(int argc, char** argv) {
  CHECK(1, argc == 4);
  CHECK(2, qv_open(argv[2], QV_O_WRONLY | QV_O_CREAT | QV_O_TRUNC, 0644) >= 0);
  CHECK(3, qv_socket(QV_AF_INET, QV_SOCK_STREAM, 0) >= 0);
  g_held_listing = qv_opendir(argv[3]);
  CHECK(4, g_held_listing != NULL);
  if (strcmp(argv[1], "return") == 0) return 0;
  CHECK(5, qv_printf("holding\n") > 0);
  char buffer[8];
  while (qv_read(0, buffer, sizeof buffer) > 0) {
  }
  return 0;
}
QVDSP_PROGRAM(robust_holder, holder_main)

enum { kBigWriteBytes = 48 * 1024, kReusedBytes = 64 * 1024 };

/* Says "writing" on standard error, then writes kBigWriteBytes of 'A' from
 * outside board memory to standard output in one call, where the host finds its
 * output full and waits. Once that call has failed (the host went away) it
 * fills fresh board memory with 'B'. 0 when the write failed as it should. */
static int big_write_main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  char data[kBigWriteBytes];
  memset(data, 'A', sizeof data);
  CHECK(1, qv_dprintf(2, "writing\n") > 0);
  CHECK(2, qv_write(1, data, sizeof data) < 0);
  for (int i = 0; i < 8; ++i) {
    char* fresh = qv_malloc(kReusedBytes);
    if (fresh == NULL) break;
    memset(fresh, 'B', kReusedBytes);
  }
  return 0;
}
QVDSP_PROGRAM(robust_big_write, big_write_main)

enum { kHogLimit = 100000, kHogEntryValue = 120, kHogListings = 256 };

/* The listings taken, closed at the end. */
static QvDir* g_hog_listings[kHogListings];

/* One more of what argv[1] names: "files" opens argv[2]/hog<n>, "sockets" a
 * socket, "listings" a listing of argv[2], "environment" sets a variable of
 * kHogEntryValue characters. 0, or -1 with qv_errno set. */
static int hog_one(const char* kind, const char* where, uint32_t n) {
  char text[512];
  if (strcmp(kind, "files") == 0) {
    snprintf(text, sizeof text, "%s/hog%u", where, (unsigned)n);
    return qv_open(text, QV_O_WRONLY | QV_O_CREAT | QV_O_TRUNC, 0644) >= 0 ? 0 : -1;
  }
  if (strcmp(kind, "sockets") == 0) return qv_socket(QV_AF_INET, QV_SOCK_STREAM, 0) >= 0 ? 0 : -1;
  if (strcmp(kind, "listings") == 0) {
    if (n >= kHogListings) return -2;
    g_hog_listings[n] = qv_opendir(where);
    return g_hog_listings[n] != NULL ? 0 : -1;
  }
  if (strcmp(kind, "environment") == 0) {
    int length = snprintf(text, sizeof text, "RH%05u=", (unsigned)n);
    memset(text + length, 'v', kHogEntryValue);
    text[length + kHogEntryValue] = '\0';
    return qv_putenv(text);
  }
  return -2;
}

/* Takes what argv[1] names until the host refuses, keeping all of it; prints
 * "<kind>: <taken> <errno>", then holds it until a line arrives on standard
 * input and returns the error number. */
static int hog_main(int argc, char** argv) {
  CHECK(101, argc == 3);
  uint32_t taken = 0;
  int error = 0;
  for (; taken < kHogLimit; ++taken) {
    int result = hog_one(argv[1], argv[2], taken);
    CHECK(102, result != -2);
    if (result != 0) {
      error = qv_errno;
      break;
    }
  }
  CHECK(103, qv_printf("%s: %u %d\n", argv[1], (unsigned)taken, error) > 0);
  char line[8];
  CHECK(104, qv_read(0, line, sizeof line) > 0);
  for (uint32_t i = 0; i < kHogListings; ++i) {
    if (g_hog_listings[i] != NULL) qv_closedir(g_hog_listings[i]);
  }
  return error;
}
QVDSP_PROGRAM(robust_hog, hog_main)
