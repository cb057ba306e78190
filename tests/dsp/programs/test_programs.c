/* DSP programs for the runtime's tests, written in C against dsp/qvdsp.h. Each
 * returns 0 when all its checks pass, else the number of the failed step (the
 * files, errors and alloc programs), or what its description says. */
#include <stdatomic.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "dsp/qvdsp.h"
#include "tests/dsp/programs/check.h"

/* Prints its arguments; returns their count. */
static int hello_main(int argc, char** argv) {
  qv_printf("argc=%d\n", argc);
  for (int i = 0; i < argc; ++i) qv_printf("argv[%d]=%s\n", i, argv[i]);
  qv_dprintf(2, "to stderr\n");
  /* The count becomes the exit code, so the host's test sees it apart from the printed text; with
     no arguments it is 0. */
  return argc;
}
QVDSP_PROGRAM(hello, hello_main)

/* Returns the number in its second argument. */
static int exit_code_main(int argc, char** argv) { return argc > 1 ? atoi(argv[1]) : -1; }
QVDSP_PROGRAM(exit_code, exit_code_main)

/* argv[1]: a directory of the host in which to work. */
static int files_main(int argc, char** argv) {
  CHECK(1, argc == 2);
  char path[512], missing[512];
  strcpy(path, argv[1]);
  strcat(path, "/file.txt");
  strcpy(missing, argv[1]);
  strcat(missing, "/missing.txt");
  int fd = qv_open(path, QV_O_CREAT | QV_O_TRUNC | QV_O_RDWR | QV_O_BINARY, 0600);
  /* 0 to 2 are taken by the standard streams, so the first file gets 3 or more. */
  CHECK(2, fd >= 3);
  CHECK(3, qv_write(fd, "hello file\n", 11) == 11);
  /* Moving by 0 from the current position only asks where it is: 11, just after the bytes written. */
  CHECK(4, qv_lseek(fd, 0, QV_SEEK_CUR) == 11);
  CHECK(5, qv_lseek(fd, 0, QV_SEEK_SET) == 0);
  char buffer[64] = {0};
  /* 64 bytes are asked for and 11 come back, a short read and not an error. The next read answers
     0 for the end of the file. */
  CHECK(6, qv_read(fd, buffer, sizeof buffer) == 11 && memcmp(buffer, "hello file\n", 11) == 0);
  CHECK(7, qv_read(fd, buffer, sizeof buffer) == 0);
  QvStat st;
  CHECK(8, qv_fstat(fd, &st) == 0 && st.size == 11 && (st.mode & QV_S_IFMT) == QV_S_IFREG && st.blksize == 4096);
  CHECK(9, qv_isatty(fd) == 0 && qv_isatty(1) == 1);
  CHECK(10, qv_fcntl(fd, 14, 0) == -1);
  /* The same call answers differently the second time, so the order counts; && guarantees that the
     left one runs first. */
  CHECK(11, qv_fcntl(fd, 0, 0) == 0x4000 && qv_fcntl(fd, 0, 0) == 0x8000);
  CHECK(12, qv_close(fd) == 0);
  /* The number was given up by the close before, so it is refused like one that was never open. */
  CHECK(13, qv_close(fd) == -1 && qv_errno == QV_EBADF);
  CHECK(14, qv_stat(path, &st) == 0 && st.size == 11);
  CHECK(15, qv_stat(argv[1], &st) == 0 && (st.mode & QV_S_IFMT) == QV_S_IFDIR);
  CHECK(16, qv_open(missing, QV_O_RDONLY, 0) == -1 && qv_errno == QV_ENOENT);
  CHECK(17, qv_stat(missing, &st) == -1 && qv_errno == QV_ENOENT);
  /* The file exists from step 2, and QV_O_EXCL turns that into an error where QV_O_CREAT alone
     would open it. */
  CHECK(18, qv_open(path, QV_O_CREAT | QV_O_EXCL | QV_O_WRONLY, 0600) == -1 && qv_errno == QV_EEXIST);
  CHECK(19, qv_lseek(1, 0, QV_SEEK_SET) == -1);
  CHECK(20, qv_fstat(1, &st) == 0 && (st.mode & QV_S_IFMT) == QV_S_IFCHR && st.size == 512);
  int again = qv_open(path, QV_O_RDONLY, 0);
  CHECK(21, again == fd); /* the lowest free number comes back */
  CHECK(22, qv_close(again) == 0);
  qv_printf("files ok\n");
  return 0;
}
QVDSP_PROGRAM(files, files_main)

static atomic_int g_phase;

/* Sets this thread's qv_errno to QV_EBADF, reports phase 1, and reads it back only in phase 2. In
   between, the main thread causes a different error, so a shared variable would give the wrong
   number here. */
static void* errno_thread(void* unused) {
  (void)unused;
  qv_close(50);
  atomic_store(&g_phase, 1);
  while (atomic_load(&g_phase) != 2) {
  }
  return (void*)(intptr_t)qv_errno;
}

static int errors_main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  atomic_store(&g_phase, 0); /* a thread program may run again in the same process */
  QvHostcall call = {0};
  call.opcode = 10;
  call.result = 0x1234;
  /* qv_hostcall returns 0 because the exchange itself worked; that the host does not serve the
     opcode shows only in the state and the error. */
  CHECK(1, qv_hostcall(&call) == 0 && call.state == QV_HC_STATE_NOT_SERVED && call.error == QV_ENOSYS);
  call.opcode = 59;
  CHECK(2, qv_hostcall(&call) == 0 && call.state == QV_HC_STATE_NOT_SERVED && call.error == QV_ENOSYS);
  char byte = 0;
  CHECK(3, qv_close(99) == -1 && qv_errno == QV_EBADF);
  CHECK(4, qv_write(-1, "x", 1) == -1 && qv_errno == QV_EBADF);
  /* Valid numbers end at QV_OPEN_MAX - 1, so this is the first one above the range, as -1 is the
     first below it. */
  CHECK(5, qv_read(QV_OPEN_MAX, &byte, 1) == -1 && qv_errno == QV_EBADF);
  CHECK(6, qv_open(NULL, QV_O_RDONLY, 0) == -1 && qv_errno == QV_EFAULT);
  char* long_path = malloc(5000);
  memset(long_path, 'a', 4999);
  long_path[4999] = '\0';
  CHECK(7, qv_open(long_path, QV_O_RDONLY, 0) == -1 && qv_errno == QV_ENAMETOOLONG);
  free(long_path);
  CHECK(8, qv_write(1, NULL, 5) == -1 && qv_errno == QV_EFAULT);
  CHECK(9, strcmp(qv_strerror(QV_ENOENT), "no such file or directory") == 0);
  CHECK(10, qv_opcode_name(10) == NULL && strcmp(qv_opcode_name(QV_HC_OPEN), "HC_OPEN") == 0 &&
                qv_opcode_name(59) == NULL && strcmp(qv_opcode_name(QV_HC_RENAME), "HC_RENAME") == 0);
  /* qv_errno belongs to each thread. */
  qv_thread_t thread;
  CHECK(11, qv_thread_create(&thread, errno_thread, NULL) == 0);
  /* Without this wait the other thread's error could come after step 12, and the test would no
     longer show that the two are separate. */
  while (atomic_load(&g_phase) != 1) {
  }
  CHECK(12, qv_open("/nonexistent-dir/x", QV_O_RDONLY, 0) == -1 && qv_errno == QV_ENOENT);
  atomic_store(&g_phase, 2);
  void* theirs = NULL;
  CHECK(13, qv_thread_join(thread, &theirs) == 0 && (intptr_t)theirs == QV_EBADF);
  /* Neither the other thread's failure nor the successful join may have changed this thread's
     number. */
  CHECK(14, qv_errno == QV_ENOENT);
  qv_printf("errors ok\n");
  return 0;
}
QVDSP_PROGRAM(errors, errors_main)

struct Lines {
  /* One record for each thread, so failures needs no lock: its thread alone writes it, and
     threads_main reads it after the join. */
  int thread;
  int count;
  int failures;
};

static void* print_lines(void* argument) {
  struct Lines* lines = argument;
  for (int i = 0; i < lines->count; ++i)
    if (qv_printf("t%02d line %03d\n", lines->thread, i) != 13) ++lines->failures;
  return NULL;
}

/* argv[1] threads print argv[2] lines each, all at once. */
static int threads_main(int argc, char** argv) {
  /* 100 to 102 report a bad call or a thread that could not start; otherwise the result is the
     number of lines that failed. */
  if (argc < 3) return 100;
  int threads = atoi(argv[1]);
  int count = atoi(argv[2]);
  if (threads < 1 || threads > 32) return 101;
  struct Lines lines[32];
  qv_thread_t handles[32];
  for (int t = 0; t < threads; ++t) {
    /* Filled in before the thread starts, since the thread reads it at once. */
    lines[t] = (struct Lines){t, count, 0};
    if (qv_thread_create(&handles[t], print_lines, &lines[t]) != 0) return 102;
  }
  int failures = 0;
  for (int t = 0; t < threads; ++t) {
    qv_thread_join(handles[t], NULL);
    failures += lines[t].failures;
  }
  return failures;
}
QVDSP_PROGRAM(threads, threads_main)

/* Copies standard input to standard output in capitals; returns the bytes read. */
static int shout_main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  char buffer[5]; /* small, so that a line takes several reads */
  int total = 0;
  for (;;) {
    int32_t n = qv_read(0, buffer, sizeof buffer);
    /* 0 is the end of the input and a negative result is an error; both end the loop with the
       total so far. */
    if (n <= 0) break;
    for (int i = 0; i < n; ++i)
      if (buffer[i] >= 'a' && buffer[i] <= 'z') buffer[i] = (char)(buffer[i] - 'a' + 'A');
    qv_write(1, buffer, (uint32_t)n);
    total += n;
  }
  return total;
}
QVDSP_PROGRAM(shout, shout_main)

/* argv[1]: "big" or "little", the board's byte order. */
static int alloc_main(int argc, char** argv) {
  CHECK(1, argc == 2);
  unsigned char* p = qv_malloc(100);
  CHECK(2, p != NULL && qv_in_board(p, 100) && ((uintptr_t)p % 16) == 0);
  uint32_t address = qv_dsp_address(p);
  /* Translating to a DSP address and back must give the same pointer. */
  CHECK(3, address != 0 && qv_board_pointer(address, 100) == p);
  int local = 0;
  /* A variable on the stack is outside the board's window, so it has no DSP address. 0 stands for
     that, and step 5 checks that 0 leads to no pointer either. */
  CHECK(4, qv_dsp_address(&local) == 0 && !qv_in_board(&local, sizeof local));
  CHECK(5, qv_board_pointer(0, 1) == NULL && qv_dsp_address(NULL) == 0);
  CHECK(6, qv_malloc((size_t)64 << 20) == NULL && qv_errno == QV_ENOMEM);
  /* The product does not fit in size_t; it has to be refused, not wrapped to some other size. */
  CHECK(7, qv_calloc(SIZE_MAX / 2, 4) == NULL && qv_errno == QV_ENOMEM);
  unsigned char* zeros = qv_calloc(10, 10);
  CHECK(8, zeros != NULL);
  for (int i = 0; i < 100; ++i) CHECK(9, zeros[i] == 0);
  unsigned char* q = qv_malloc(100);
  CHECK(10, q != NULL && (q + 100 <= p || p + 100 <= q));
  qv_free(p);
  qv_free(q);
  qv_free(zeros);
  qv_free(NULL);
  CHECK(11, qv_board_big_endian() == (strcmp(argv[1], "big") == 0));
  return 0;
}
QVDSP_PROGRAM(alloc, alloc_main)

/* argv[1]: a file to write; large transfers from outside and inside board memory. */
static int bigio_main(int argc, char** argv) {
  enum { kSize = 200000, kDirect = 100000 };
  CHECK(1, argc == 2);
  unsigned char* data = malloc(kSize);
  unsigned char* back = malloc(kSize);
  CHECK(2, data != NULL && back != NULL);
  /* i * 7 alone repeats every 256 bytes. The i / 251 term shifts each stretch, so misplaced pieces
     show up: byte 0 is 0, while byte 256 is 1792 + 1, stored as 1. */
  for (int i = 0; i < kSize; ++i) data[i] = (unsigned char)(i * 7 + i / 251);
  int fd = qv_open(argv[1], QV_O_CREAT | QV_O_TRUNC | QV_O_RDWR | QV_O_BINARY, 0600);
  CHECK(3, fd >= 0);
  CHECK(4, qv_write(fd, data, kSize) == kSize);
  unsigned char* board = qv_malloc(kDirect);
  CHECK(5, board != NULL);
  memcpy(board, data, kDirect);
  /* Continues where the first write stopped, so the file ends up with 200000 + 100000 bytes. */
  CHECK(6, qv_write(fd, board, kDirect) == kDirect);
  CHECK(7, qv_lseek(fd, 0, QV_SEEK_SET) == 0);
  int got = 0;
  /* A read may deliver less than was asked for, so the rest is requested again; step 8 ends the
     program if nothing comes, which keeps this from looping forever. */
  while (got < kSize) {
    int32_t n = qv_read(fd, back + got, (uint32_t)(kSize - got));
    CHECK(8, n > 0);
    got += n;
  }
  CHECK(9, memcmp(data, back, kSize) == 0);
  /* The block still holds the data it was written from, so without clearing it the comparison
     would pass even if nothing were read. */
  memset(board, 0, kDirect);
  CHECK(10, qv_read(fd, board, kDirect) == kDirect && memcmp(board, data, kDirect) == 0);
  CHECK(11, qv_close(fd) == 0);
  free(data);
  free(back);
  return 0;
}
QVDSP_PROGRAM(bigio, bigio_main)

/* Expects its one write to fail because the host breaks off inside it. */
static int broken_host_main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  return qv_write(1, "x", 1) == -1 && qv_errno == QV_EIO ? 0 : 1;
}
QVDSP_PROGRAM(broken_host, broken_host_main)
