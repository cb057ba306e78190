/* DSP programs for the directory calls' tests, written in C against
 * dsp/qvdsp.h. Each returns 0 when all its checks pass, else the number of the
 * failed step. */
#include <stdint.h>
#include <string.h>

#include "dsp/qvdsp.h"
#include "tests/dsp/programs/check.h"

static int is_file_of_the_test(const char* name) {
  return strcmp(name, "a") == 0 || strcmp(name, "bb") == 0 || strcmp(name, "ccc") == 0;
}

/* argv[1]: a directory holding the files "a", "bb" and "ccc" and nothing else;
 * argv[2]: a path that does not exist. */
static int dirs_main(int argc, char** argv) {
  CHECK(1, argc == 3);
  CHECK(2, qv_opendir(argv[2]) == NULL && qv_errno == QV_ENOENT);
  QvDir* dir = qv_opendir(argv[1]);
  CHECK(3, dir != NULL);

  char first[QV_DIRENT_NAME_MAX] = {0};
  uint32_t count = 0;
  int files = 0;
  qv_errno = 0;
  for (const QvDirent* entry; (entry = qv_readdir(dir)) != NULL;) {
    ++count;
    CHECK(4, entry->number == count);
    CHECK(5, entry->name_size == strlen(entry->name) + 1);
    if (count == 1) strcpy(first, entry->name);
    files += is_file_of_the_test(entry->name);
  }
  CHECK(6, qv_errno == 0 && files == 3);
  CHECK(7, qv_readdir(dir) == NULL && qv_errno == 0); /* still the end */

  qv_rewinddir(dir);
  const QvDirent* again = qv_readdir(dir);
  CHECK(8, again != NULL && again->number == 1 && strcmp(again->name, first) == 0);
  CHECK(9, qv_closedir(dir) == 0);
  CHECK(10, qv_readdir(NULL) == NULL && qv_errno == QV_EBADF);
  CHECK(11, qv_closedir(NULL) == -1 && qv_errno == QV_EBADF);

  /* Two listings of one directory keep apart. */
  QvDir* one = qv_opendir(argv[1]);
  QvDir* two = qv_opendir(argv[1]);
  CHECK(12, one != NULL && two != NULL);
  CHECK(13, qv_readdir(one) != NULL && qv_readdir(one) != NULL);
  const QvDirent* of_two = qv_readdir(two);
  CHECK(14, of_two != NULL && of_two->number == 1);
  const QvDirent* of_one = qv_readdir(one);
  CHECK(15, of_one != NULL && of_one->number == 3);
  CHECK(16, qv_closedir(one) == 0 && qv_closedir(two) == 0);
  qv_printf("dirs ok\n");
  return 0;
}
QVDSP_PROGRAM(dirs, dirs_main)
