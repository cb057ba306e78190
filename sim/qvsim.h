/* Control API of the simulated DSP manager (libqvman), for host programs and
 * tests. It is not part of the DSP-manager interface (platform/qvman.h), which is
 * all that the library itself uses.
 *
 * Boards are configured from the environment when the simulator is first used
 * (see docs/simulator.md), or by qvsim_configure beforehand. A DSP
 * program is started on a board as a thread of this process or as a child
 * process, is held until the host lets it go if asked, and its end is learnt with
 * qvsim_wait. Every call returns QVSIM_OK (0) or a QVSIM_E_* status. */
#ifndef SIM_QVSIM_H
#define SIM_QVSIM_H

#include <stdint.h>

#include "sim/qvsim_port.h"
#include "sim/qvsim_status.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
/* Exported by the simulator's DLL; callers link its import library. */
#if defined(QVMAN_BUILDING)
#define QVSIM_API __declspec(dllexport)
#else
#define QVSIM_API
#endif
#else
#define QVSIM_API __attribute__((visibility("default")))
#endif

#define QVSIM_MAX_BOARDS 64
#define QVSIM_DEFAULT_BOARDS 4
#define QVSIM_DEFAULT_MEMORY_SIZE (16u * 1024u * 1024u)
#define QVSIM_DEFAULT_DSP_ADDRESS 0x80000000u

/* ---- configuration ---- */

typedef struct QvsimBoardConfig {
  uint32_t dsp_address; /* non-zero, multiple of 4096; dsp_address + memory_size <= 2^32 */
  uint32_t memory_size; /* non-zero, multiple of 4096, at most 1 GiB */
  int32_t byte_order;   /* QVSIM_LITTLE_ENDIAN or QVSIM_BIG_ENDIAN */
} QvsimBoardConfig;

typedef struct QvsimConfig {
  int32_t board_count; /* 0 .. QVSIM_MAX_BOARDS */
  QvsimBoardConfig board[QVSIM_MAX_BOARDS];
} QvsimConfig;

/* Fills `config` with the defaults as changed by the QVSIM_* environment
 * variables. QVSIM_E_CONFIG when a variable is malformed; `message` (if given,
 * `size` bytes) then says which. */
QVSIM_API int32_t qvsim_config_from_environment(QvsimConfig* config, char* message, uint32_t size);

/* Replaces the configuration. Allowed before first use and whenever no DSP or
 * channel handle is open and no program runs (QVSIM_E_BUSY otherwise); boards
 * get fresh, zeroed memory. QVSIM_E_CONFIG for an invalid configuration. */
QVSIM_API int32_t qvsim_configure(const QvsimConfig* config);

/* The configuration of one board. */
QVSIM_API int32_t qvsim_board_config(int32_t board, QvsimBoardConfig* config);

/* Ends every program (killing those still running, and waiting for thread
 * programs to return), closes every handle, clears faults and forgets the
 * configuration (the environment is read again on next use). For tests, after
 * the library has finished with the boards: their memory is unmapped. */
QVSIM_API void qvsim_reset(void);

/* ---- programs ---- */

#define QVSIM_HOLD_NONE 0              /* runs at once */
#define QVSIM_HOLD_UNTIL_GO 1          /* waits for qvsim_go */
#define QVSIM_HOLD_UNTIL_START_EVENT 2 /* waits for the named event "QVCRTStartEvent<board>" (or qvsim_go) */

typedef struct QvsimStartOptions {
  int32_t hold;
  int32_t reserved[7];
} QvsimStartOptions;

/* A DSP program run as a thread: it opens its port with qvsim_port_open(port) and
 * returns its exit code. The descriptors in `port` stay valid until it returns. */
typedef int32_t (*QvsimEntry)(const QvsimPortConfig* port, void* argument);

/* Starts a program on a board that runs none (one that has ended is reused: its
 * memory is zeroed and messages left from the last program are dropped).
 * options may be NULL (QVSIM_HOLD_NONE). With QVSIM_HOLD_UNTIL_START_EVENT the
 * named event exists when this returns, so the session's signal is not lost. */
QVSIM_API int32_t qvsim_start_thread(int32_t board, QvsimEntry entry, void* argument,
                                     const QvsimStartOptions* options);

/* Starts `path` as a child process; `argv` (NULL-terminated, NULL for just the
 * path) is its exec argument vector only: a DSP program learns its arguments
 * from the host session. The child inherits the environment plus QVSIM_PORT.
 * QVSIM_E_NOT_FOUND when there is no such file, QVSIM_E_NOT_EXECUTABLE when it
 * cannot be run. A start the system refuses for now (a child that dies in its
 * own start-up under Wine, fork's EAGAIN) is made again, up to 5 attempts in
 * 75 ms with a line on standard error for each; QVSIM_E_TRY_AGAIN when every
 * attempt met that. A failed start leaves no child and no handle behind. */
QVSIM_API int32_t qvsim_start_process(int32_t board, const char* path, const char* const* argv,
                                      const QvsimStartOptions* options);

/* How many messages the board's program (running or ended) has sent to the
 * host so far. A program that ends having sent none never started the DSP
 * runtime: it is not a DSP program. QVSIM_E_NO_PROGRAM when none was started. */
QVSIM_API int32_t qvsim_messages_sent(int32_t board, uint32_t* count);

/* Lets a held program run; nothing happens for a program already running. */
QVSIM_API int32_t qvsim_go(int32_t board);

#define QVSIM_END_RUNNING 0
#define QVSIM_END_EXIT 1   /* returned from its entry or exited; exit_code is valid */
#define QVSIM_END_CRASH 2  /* child ended by a signal that qvsim_kill did not send */
#define QVSIM_END_KILLED 3 /* ended through qvsim_kill or QVSIM_FAULT_KILL_ON_REQUEST */

typedef struct QvsimEnd {
  int32_t how;       /* QVSIM_END_* */
  int32_t exit_code; /* the entry's return value, or the child's exit status (0..255; all
                        32 bits of its exit code on Windows) */
  int32_t signal;    /* the signal that ended a child, else 0 */
  int32_t pid;       /* the child's process id; 0 for a thread */
} QvsimEnd;

/* Waits at most timeout_ms (< 0: forever) for the board's program to end.
 * QVSIM_OK once it has ended, QVSIM_E_TIMEOUT while it runs, QVSIM_E_NO_PROGRAM
 * when none was started. `end` (may be NULL) is filled in the first two cases. */
QVSIM_API int32_t qvsim_wait(int32_t board, int32_t timeout_ms, QvsimEnd* end);

/* Ends the board's program: a child gets SIGKILL; a thread cannot be killed, so
 * its link is closed instead and every later hostcall of it fails, which makes a
 * program built on the DSP runtime return. */
QVSIM_API int32_t qvsim_kill(int32_t board);

/* ---- fault injection ---- */

#define QVSIM_FAULT_DSP_OPEN 0
#define QVSIM_FAULT_DSP_GET_INFO 1
#define QVSIM_FAULT_MESSAGE_CREATE 2
#define QVSIM_FAULT_MESSAGE_SEND 3
#define QVSIM_FAULT_MESSAGE_RECEIVE 4 /* receives fail; waiting messages stay queued */
#define QVSIM_FAULT_KILL_ON_REQUEST 5 /* kill the program when its count-th next message arrives */
#define QVSIM_FAULT_PROCESS_START 6   /* a start attempt of qvsim_start_process fails as the system
                                         fails one for now (Windows ERROR_INTERNAL_ERROR, fork EAGAIN) */
#define QVSIM_FAULT_COUNT 7

/* The next `count` calls of that kind on `board` (-1: on any board) fail with
 * QVSIM_E_INJECTED (QVSIM_FAULT_PROCESS_START: the start attempts fail as the
 * system's would, with their lines, and QVSIM_E_TRY_AGAIN once all of them
 * have); count -1 makes every call fail until cleared, 0 clears.
 * QVSIM_FAULT_KILL_ON_REQUEST needs a board and a count above 0: the message
 * is queued for the host and its event signalled before the program is killed,
 * so the kill lands while the host serves the request. */
QVSIM_API int32_t qvsim_fault_set(int32_t board, int32_t fault, int32_t count);
QVSIM_API void qvsim_fault_clear(void);

/* A short English text for a QVSIM_* status, such as "no such file" for
 * QVSIM_E_NOT_FOUND; "unknown status" for any other number. Never NULL. */
QVSIM_API const char* qvsim_status_text(int32_t status);

/* ---- service times ---- */

/* The time the host takes per request between the DSP manager's hands: from a
 * qvmanMessageReceive that returns a message to the same thread's next
 * qvmanMessageSend, in ns, one sample per reply. Recording starts (and earlier
 * samples are dropped) with qvsim_service_times_start and stops with
 * qvsim_service_times_take, which copies at most `capacity` samples in the
 * order taken and returns how many there are. Off, the stamps cost one load. */
#define QVSIM_SERVICE_TIMES_CAPACITY 65536
QVSIM_API void qvsim_service_times_start(void);
QVSIM_API uint32_t qvsim_service_times_take(int64_t* samples, uint32_t capacity);
/* Of the samples of the last recording, how many came from a reply that the
 * thread of the reply before it sent (a stream kept on one server thread
 * counts all but its first). */
QVSIM_API uint32_t qvsim_service_times_repeats(void);

#ifdef __cplusplus
}
#endif

#endif
