/* cat: copies files, and standard input for "-" or without arguments, to
 * standard output, byte for byte.
 *
 *   cat [FILE|-]...
 *
 * Exit code 0, or 1 when a file could not be read in full (the others are
 * still copied). */
#include <string.h>

#include "dsp/qvdsp.h"

#define CHUNK 4096

/* Copies everything `fd` holds to standard output; 0, or 1 on an error. */
static int copy(int fd, const char* name) {
  static char buffer[CHUNK];
  for (;;) {
    int32_t got = qv_read(fd, buffer, sizeof buffer);
    if (got == 0) return 0;
    if (got < 0) {
      qv_dprintf(2, "cat: %s: %s\n", name, qv_strerror(qv_errno));
      return 1;
    }
    for (int32_t done = 0; done < got;) {
      int32_t written = qv_write(1, buffer + done, (uint32_t)(got - done));
      if (written <= 0) {
        qv_dprintf(2, "cat: write error: %s\n", qv_strerror(qv_errno));
        return 1;
      }
      done += written;
    }
  }
}

static int cat_file(const char* name) {
  if (strcmp(name, "-") == 0) return copy(0, "standard input");
  int fd = qv_open(name, QV_O_RDONLY | QV_O_BINARY, 0);
  if (fd < 0) {
    qv_dprintf(2, "cat: %s: %s\n", name, qv_strerror(qv_errno));
    return 1;
  }
  int status = copy(fd, name);
  qv_close(fd);
  return status;
}

static int cat_main(int argc, char** argv) {
  if (argc < 2) return copy(0, "standard input");
  int status = 0;
  for (int i = 1; i < argc; ++i) status |= cat_file(argv[i]);
  return status;
}
QVDSP_PROGRAM(cat, cat_main)
