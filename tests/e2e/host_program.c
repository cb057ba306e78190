/* A host program as docs/host-programs.md shows it, written in C against the public header
 * alone: one DSP program through the four exports. */
#include <stdint.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#endif

#include "include/cruntime.h"
#include "host_program.h"

int32_t host_program_run(int32_t dsp, int32_t argc, char** argv, int out_fd, int32_t* exited) {
  *exited = -1;
  if (!cruntimeInit()) return -1000;
  CrtSessionParams p = {0};
  p.options = CRT_OPT_EXIT_EVENT;
  p.host_stdin = -1;
  p.host_stdout = out_fd;
  p.host_stderr = out_fd;
#if defined(_WIN32)
  HANDLE done = CreateEventA(NULL, FALSE, FALSE, NULL);
  p.exit_event = (int32_t)(intptr_t)done;
#else
  p.exit_event = eventfd(0, EFD_CLOEXEC);
#endif
  p.node_number = 0;
  CrtSession* session;
  int32_t code = -1;
  if (cruntimeCreate(dsp, argc, argv, &p, &session)) {
#if defined(_WIN32)
    WaitForSingleObject(done, 20000); /* the program's exit, or give up */
#else
    struct pollfd done = {p.exit_event, POLLIN, 0};
    poll(&done, 1, 20000); /* the program's exit, or give up */
#endif
    *exited = cruntimeDestroy(session, &code);
  }
#if defined(_WIN32)
  CloseHandle(done);
#else
  close(p.exit_event);
#endif
  if (cruntimeExit() != 0) return -1001;
  return code;
}
