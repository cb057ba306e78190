/* textfile PATH: writes PATH in text mode, switches the descriptor to
 * untranslated mode halfway, opens the file a second time while the first
 * descriptor is still open, and reads it back in text mode, reporting each
 * step on standard output, for qvrun's tests. */
#include "dsp/qvdsp.h"

static int textfile_main(int argc, char** argv) {
  if (argc != 2) {
    qv_dprintf(2, "textfile: PATH\n");
    return 2;
  }
  int writer = qv_open(argv[1], QV_O_CREAT | QV_O_TRUNC | QV_O_WRONLY, 0644);
  if (writer < 0) return 3;
  qv_write(writer, "a\nb\n", 4);
  qv_printf("previous mode %x\n", qv_fcntl(writer, 0, 0));
  qv_write(writer, "c\n", 2);
  /* Opens deny nothing to other opens of the same file. */
  int reader = qv_open(argv[1], QV_O_RDONLY, 0);
  qv_printf("opened again while open: %s\n", reader >= 0 ? "yes" : "no");
  qv_close(writer);
  if (reader >= 0) qv_close(reader);

  reader = qv_open(argv[1], QV_O_RDONLY, 0);
  if (reader < 0) return 4;
  char text[64];
  int32_t n = qv_read(reader, text, sizeof text);
  qv_close(reader);
  qv_printf("read back %d bytes:", (int)n);
  for (int32_t i = 0; i < n; ++i) qv_printf(" %02x", (unsigned char)text[i]);
  qv_printf("\n");
  return 0;
}
QVDSP_PROGRAM(textfile, textfile_main)
