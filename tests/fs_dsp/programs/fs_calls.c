/* DSP programs for the file-system, environment and process calls, served by
 * the real message server and request service. Each returns 0 when all its
 * checks pass, else the number of the step that failed. */
#include <stdio.h>
#include <string.h>

#include "dsp/qvdsp.h"
#include "tests/dsp/programs/check.h"

#define PATH_SIZE 512

static int starts_with(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

static void* exit_from_another_thread(void* unused) {
  (void)unused;
  qv_errno = 0;
  qv_exit(9); /* returns: only the main thread may end the program */
  return (void*)(qv_errno == QV_EINVAL ? "refused" : "not refused");
}

/* argv[1]: a directory of the host in which to work. The host sets
 * QV_FS_DSP_HOST=from host before the program starts. */
static int fs_calls_main(int argc, char** argv) {
  CHECK(1, argc == 2);
  char dir[PATH_SIZE], moved[PATH_SIZE], name[PATH_SIZE];
  snprintf(dir, sizeof dir, "%s/d", argv[1]);
  snprintf(moved, sizeof moved, "%s/moved", argv[1]);

  CHECK(2, qv_mkdir(dir) == 0);
  CHECK(3, qv_mkdir(dir) == -1 && qv_errno == QV_EEXIST);
  CHECK(4, qv_access(dir, QV_F_OK) == 0);
  CHECK(5, qv_rename(dir, moved) == 0);
  CHECK(6, qv_access(dir, QV_F_OK) == -1 && qv_errno == QV_ENOENT);
  /* A Linux host refuses a directory with EISDIR, a Windows one's C library with EACCES. */
  CHECK(7, qv_remove(moved) == -1 && (qv_errno == QV_EISDIR || qv_errno == QV_EACCES));
  CHECK(8, qv_rmdir(moved) == 0);
  CHECK(9, qv_rmdir(moved) == -1 && qv_errno == QV_ENOENT);

  snprintf(name, sizeof name, "%s/fileXXXXXX", argv[1]);
  char* made = qv_mktemp(name);
  CHECK(10, made == name && strlen(name) == strlen(argv[1]) + 11 && strcmp(name + strlen(name) - 6, "XXXXXX") != 0);
  CHECK(11, qv_access(name, QV_F_OK) == -1 && qv_errno == QV_ENOENT);
  char few[] = "fewXXX";
  CHECK(12, qv_mktemp(few) == NULL && qv_errno == QV_EINVAL && strcmp(few, "fewXXX") == 0);

  const char* own = qv_tmpnam(NULL);
  CHECK(13, own != NULL && strlen(own) == QV_L_TMPNAM - 1 && starts_with(own, "/tmp/qv"));
  char first[QV_L_TMPNAM];
  strcpy(first, own);
  char buffer[QV_L_TMPNAM];
  CHECK(14, qv_tmpnam(buffer) == buffer && strcmp(buffer, first) != 0);

  const char* value = qv_getenv("QV_FS_DSP_HOST");
  CHECK(15, value != NULL && strcmp(value, "from host") == 0);
  qv_errno = 0;
  CHECK(16, qv_getenv("QV_FS_DSP_MISSING") == NULL && qv_errno == 0);
  CHECK(17, qv_putenv("QV_FS_DSP_SET=from dsp") == 0);
  value = qv_getenv("QV_FS_DSP_SET");
  CHECK(18, value != NULL && strcmp(value, "from dsp") == 0);
  /* Longer than the first buffer qv_getenv tries. */
  static char long_entry[1200];
  strcpy(long_entry, "QV_FS_DSP_LONG=");
  memset(long_entry + strlen(long_entry), 'v', 1000);
  CHECK(19, qv_putenv(long_entry) == 0);
  value = qv_getenv("QV_FS_DSP_LONG");
  CHECK(20, value != NULL && strlen(value) == 1000 && value[999] == 'v');
  CHECK(21, qv_putenv("QV_FS_DSP_NO_VALUE") == -1 && qv_errno == QV_EINVAL);
  /* An empty value removes the variable. */
  CHECK(30, qv_putenv("QV_FS_DSP_LONG=") == 0 && qv_getenv("QV_FS_DSP_LONG") == NULL);

  int32_t stored = 0;
  int32_t now = qv_time(&stored);
  CHECK(22, now > 1600000000 && stored == now);
  CHECK(23, qv_time(NULL) >= now);

  uint32_t pairs[6] = {1, 2, 3, 4, 5, 6};
  CHECK(24, qv_hook24(7, pairs, 2) == 0);
  const int reversed = qv_board_big_endian(); /* the host is little-endian */
  CHECK(25, pairs[0] == (reversed ? 0x01000000u : 1u) && pairs[3] == (reversed ? 0x04000000u : 4u));
  CHECK(26, pairs[4] == 5 && pairs[5] == 6);
  qv_hook25(7);
  CHECK(27, qv_stub31(5) == 0 && qv_stub32() == 0);

  qv_thread_t thread;
  void* answer = NULL;
  CHECK(28, qv_thread_create(&thread, exit_from_another_thread, NULL) == 0);
  CHECK(29, qv_thread_join(thread, &answer) == 0 && strcmp((const char*)answer, "refused") == 0);
  return 0;
}
QVDSP_PROGRAM(fs_calls, fs_calls_main)

static void leave(int code) { qv_exit(code); }

/* Ends through qv_exit from below main with the number in argv[1]. */
static int exit_early_main(int argc, char** argv) {
  int code = 0;
  if (argc > 1) sscanf(argv[1], "%d", &code);
  leave(code);
  return 99; /* not reached */
}
QVDSP_PROGRAM(exit_early, exit_early_main)
