/* A host program built against an installed tree: runs the DSP program named
 * by argv[1] (with the arguments after it) on simulated board 0 and exits with
 * its exit code. */
#include <poll.h>
#include <stdio.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cruntime.h>
#include "sim/qvsim.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: host DSP-PROGRAM [ARGS...]\n");
    return 125;
  }
  /* Held until the session is ready: cruntimeCreate signals the start event. */
  QvsimStartOptions hold = {QVSIM_HOLD_UNTIL_START_EVENT, {0}};
  const char* exec_argv[] = {argv[1], NULL};
  if (qvsim_start_process(0, argv[1], exec_argv, &hold) != QVSIM_OK) return 125;
  if (!cruntimeInit()) return 125;
  CrtSessionParams p = {0};
  p.options = CRT_OPT_EXIT_EVENT;
  p.host_stdin = 0;
  p.host_stdout = 1;
  p.host_stderr = 2;
  p.exit_event = eventfd(0, EFD_CLOEXEC);
  p.node_number = 0;
  CrtSession* session;
  int32_t code = -1;
  if (cruntimeCreate(0, argc - 1, argv + 1, &p, &session)) {
    struct pollfd done = {p.exit_event, POLLIN, 0};
    poll(&done, 1, 20000);
    cruntimeDestroy(session, &code);
  }
  cruntimeExit();
  if (qvsim_wait(0, 0, NULL) == QVSIM_E_TIMEOUT) qvsim_kill(0);
  qvsim_wait(0, 5000, NULL);
  qvsim_reset(); /* ends the simulator's threads and unmaps the boards */
  close(p.exit_event);
  printf("host: exit code %d\n", (int)code);
  return code;
}
