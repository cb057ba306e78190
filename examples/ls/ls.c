/* ls: lists the host directories named by its arguments, or "." without any,
 * one name per line in the order the host reports them, leaving out "." and
 * "..". With more than one directory each listing starts with a line "<dir>:",
 * and listings are separated by an empty line. Exits 0, or 1 when a directory
 * could not be listed in full. */
#include <string.h>

#include "dsp/qvdsp.h"

static int is_dot_entry(const char* name) { return strcmp(name, ".") == 0 || strcmp(name, "..") == 0; }

/* Lists one directory; 0, or 1 on an error (reported on standard error).
 * `listed` counts the listings shown so far, for the separating line. */
static int list(const char* path, int with_header, int* listed) {
  QvDir* dir = qv_opendir(path);
  if (dir == NULL) {
    qv_dprintf(2, "ls: cannot open directory '%s': %s\n", path, qv_strerror(qv_errno));
    return 1;
  }
  if (with_header) qv_printf("%s%s:\n", *listed > 0 ? "\n" : "", path);
  ++*listed;
  int status = 0;
  for (;;) {
    qv_errno = 0;
    const QvDirent* entry = qv_readdir(dir);
    if (entry == NULL) {
      const int error = qv_errno;
      if (error == 0) break; /* the end */
      qv_dprintf(2, "ls: reading directory '%s': %s\n", path, qv_strerror(error));
      status = 1;
      if (error == QV_ENAMETOOLONG) continue; /* that entry alone is skipped */
      break;
    }
    if (!is_dot_entry(entry->name)) qv_printf("%s\n", entry->name);
  }
  if (qv_closedir(dir) != 0) status = 1;
  return status;
}

static int ls_main(int argc, char** argv) {
  int listed = 0;
  if (argc < 2) return list(".", 0, &listed);
  int status = 0;
  for (int i = 1; i < argc; ++i) status |= list(argv[i], argc > 2, &listed);
  return status;
}
QVDSP_PROGRAM(ls, ls_main)
