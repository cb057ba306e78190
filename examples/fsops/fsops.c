/* fsops: a DSP program that works with the host's file system, environment and
 * clock, and says what it does.
 *
 *   fsops [directory]
 *
 * Works in `directory`, or in a fresh directory with a temporary name that it
 * makes and removes again. Exit code 0 when every step worked, 1 otherwise. */
#include <stdio.h>
#include <string.h>

#include "dsp/qvdsp.h"

/* Size of every path buffer here, terminator included, so the longest path that fits has 511
   characters. */
#define PATH_SIZE 512

/* Reports a failed step on the standard error stream. */
static int failed(const char* step) {
  /* The caller must not make another host call between the failing step and this one, since
     qv_errno is read here. The result 1 doubles as the exit code, which lets callers write "return
     failed(...)". */
  qv_dprintf(2, "fsops: %s failed: %s\n", step, qv_strerror(qv_errno));
  return 1;
}

/* 0, or -1 when the path would not fit. */
static int join(char* into, const char* directory, const char* name) {
  /* snprintf returns the length the whole path would need, even when it cuts it short. A result of
     511 still fits with its terminator, while 512 means the last character was lost and counts as
     too long. */
  int length = snprintf(into, PATH_SIZE, "%s/%s", directory, name);
  return length >= 0 && length < PATH_SIZE ? 0 : -1;
}

static int write_file(const char* path, const char* text) {
  int fd = qv_open(path, QV_O_CREAT | QV_O_TRUNC | QV_O_WRONLY | QV_O_BINARY, 0644);
  if (fd < 0) return -1;
  int32_t length = (int32_t)strlen(text);
  /* A short write is not resumed: anything but the full length makes the function return -1. The
     file is closed in either case, and a failing close counts as a failed write too. */
  int32_t written = qv_write(fd, text, (uint32_t)length);
  int closed = qv_close(fd);
  return written == length && closed == 0 ? 0 : -1;
}

static int environment(void) {
  const char* home = qv_getenv("HOME");
  qv_printf("HOME on the host: %s\n", home != NULL ? home : "(not set)");
  if (qv_putenv("FSOPS_GREETING=hello from the DSP") != 0) return failed("putenv");
  const char* greeting = qv_getenv("FSOPS_GREETING");
  /* The value is compared as well as looked up, so a variable that exists with other text also
     fails the step. */
  if (greeting == NULL || strcmp(greeting, "hello from the DSP") != 0) return failed("getenv of FSOPS_GREETING");
  qv_printf("set FSOPS_GREETING, read back: %s\n", greeting);
  return 0;
}

static int files(const char* directory) {
  char sub[PATH_SIZE], notes[PATH_SIZE], renamed[PATH_SIZE], temp[PATH_SIZE];
  /* sub comes first because the other three paths are built on it, and || stops at the first
     failure. All four are checked before anything is created, so a name that is too long leaves
     nothing behind. */
  if (join(sub, directory, "fsops.d") != 0 || join(notes, sub, "notes.txt") != 0 ||
      join(renamed, sub, "renamed.txt") != 0 || join(temp, sub, "tmpXXXXXX") != 0) {
    qv_dprintf(2, "fsops: the directory name is too long\n");
    return 1;
  }

  if (qv_mkdir(sub) != 0) return failed("mkdir");
  qv_printf("made directory %s\n", sub);
  /* This call has to fail, and for the right reason: success, or any error other than QV_EEXIST,
     ends the run. */
  if (qv_mkdir(sub) == 0 || qv_errno != QV_EEXIST) return failed("second mkdir (should say: file exists)");
  qv_printf("a second mkdir says: %s\n", qv_strerror(qv_errno));

  if (write_file(notes, "notes from the DSP\n") != 0) return failed("writing notes.txt");
  QvStat status;
  if (qv_stat(notes, &status) != 0) return failed("stat");
  qv_printf("wrote %s (%ld bytes)\n", notes, (long)status.size);
  if (qv_access(notes, QV_R_OK | QV_W_OK) != 0) return failed("access for reading and writing");
  qv_printf("%s may be read and written\n", notes);

  if (qv_rename(notes, renamed) != 0) return failed("rename");
  /* The old name must be missing with QV_ENOENT. Another error would not prove that the rename
     took it away. */
  if (qv_access(notes, QV_F_OK) == 0 || qv_errno != QV_ENOENT) return failed("access of the old name");
  qv_printf("renamed it to %s; the old name is gone\n", renamed);

  /* The X characters of temp are replaced in place. Nothing below removes a file of that name, so
     the rmdir of sub relies on only a name having been chosen. */
  if (qv_mktemp(temp) == NULL) return failed("mktemp");
  qv_printf("a free name in the directory: %s\n", temp);

  /* The file goes before its directory, as rmdir takes only an empty one. */
  if (qv_remove(renamed) != 0) return failed("remove");
  if (qv_rmdir(sub) != 0) return failed("rmdir");
  qv_printf("removed %s and %s\n", renamed, sub);
  return 0;
}

static int fsops_main(int argc, char** argv) {
  int32_t now = 0;
  if (qv_time(&now) == -1) return failed("time");
  qv_printf("host time: %ld seconds since 1970\n", (long)now);
  if (environment() != 0) return 1;

  char directory[PATH_SIZE];
  int made = 0;
  if (argc > 1) {
    /* With >= an argument of 512 characters is refused, because strcpy also needs room for the
       terminator. */
    if (strlen(argv[1]) >= sizeof directory) {
      qv_dprintf(2, "fsops: the directory name is too long\n");
      return 1;
    }
    strcpy(directory, argv[1]);
  } else {
    if (qv_tmpnam(directory) == NULL) return failed("tmpnam");
    if (qv_mkdir(directory) != 0) return failed("mkdir of the working directory");
    /* Set only once the directory exists, so that one given by the caller is left in place at the
       end. */
    made = 1;
    qv_printf("working in a new directory %s\n", directory);
  }
  int result = files(directory);
  /* The removal is attempted even after files() failed, but its own failure is reported only if
     all went well before, so the first error stays the one shown. */
  if (made && qv_rmdir(directory) != 0 && result == 0) result = failed("rmdir of the working directory");
  if (result == 0) qv_printf("fsops: all done\n");
  return result;
}
QVDSP_PROGRAM(fsops, fsops_main)
