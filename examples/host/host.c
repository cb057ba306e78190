/* A host program: runs the DSP program named by argv[1], with the arguments
 * after it, on simulated board 0 as DSP 0 and node 0, and exits with its exit
 * code (125 when it cannot run it, or for a code outside 0 to 255).
 *
 *   host DSP-PROGRAM [ARGS...]
 */
#include <poll.h>
#include <stdio.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cruntime.h>
#include "sim/qvsim.h"

enum { kDsp = 0, kNode = 0, kWaitMs = 60000 };

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: host DSP-PROGRAM [ARGS...]\n");
    return 125;
  }
  /* The program first, held until its session is ready: cruntimeCreate then
   * signals the start event that lets it go. */
  const char* exec_argv[] = {argv[1], NULL};
  QvsimStartOptions hold = {QVSIM_HOLD_UNTIL_START_EVENT, {0}};
  int32_t started = qvsim_start_process(kDsp, argv[1], exec_argv, &hold);
  if (started != QVSIM_OK) {
    fprintf(stderr, "host: cannot start %s: %s\n", argv[1], qvsim_status_text(started));
    return 125;
  }
  if (!cruntimeInit()) {
    fprintf(stderr, "host: the library did not start\n");
    qvsim_kill(kDsp);
    return 125;
  }

  CrtSessionParams p = {0};
  p.options = CRT_OPT_EXIT_EVENT; /* signal exit_event when the program reports its exit */
  p.host_stdin = 0;
  p.host_stdout = 1;
  p.host_stderr = 2;
  p.exit_event = eventfd(0, EFD_CLOEXEC);
  p.node_number = kNode;
  CrtSession* session;
  int32_t code = -1;
  /* The program's argv is the session's: argv[1] and what follows. */
  if (p.exit_event >= 0 && cruntimeCreate(kDsp, argc - 1, argv + 1, &p, &session)) {
    struct pollfd done = {p.exit_event, POLLIN, 0};
    poll(&done, 1, kWaitMs);         /* its exit, or give up */
    cruntimeDestroy(session, &code); /* 1 and the code, or 0 and -1 */
  }
  cruntimeExit();

  /* A program that has not ended by now is stopped; then the simulator ends. */
  if (qvsim_wait(kDsp, 0, NULL) == QVSIM_E_TIMEOUT) qvsim_kill(kDsp);
  qvsim_wait(kDsp, 5000, NULL);
  qvsim_reset();
  if (p.exit_event >= 0) close(p.exit_event);
  printf("host: exit code %d\n", (int)code);
  return code >= 0 && code <= 255 ? code : 125;
}
