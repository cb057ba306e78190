/*
 * cruntime: run C programs on Quarvis DSPs from a host program.
 *
 * Calling order, all on the host program's thread:
 *   cruntimeInit()                      once, before any session
 *   cruntimeCreate(...)                 once per DSP program started
 *   cruntimeDestroy(session, &code)     when done with that program
 *   cruntimeExit()                      once, after the last session
 *
 * Handles on Linux: host_stdin, host_stdout and host_stderr are file descriptors.
 * exit_event is an eventfd descriptor (eventfd(0, EFD_CLOEXEC)) owned by the host
 * program; with CRT_OPT_EXIT_EVENT the library adds 1 to it when the DSP program
 * reports its exit. Wait for it with poll() for POLLIN (or a blocking read()); by
 * then the exit message has been written and cruntimeDestroy reports the final
 * exit code.
 *
 * When a session is ready, the library signals the named event
 * "QVCRTStartEvent<dsp_number>" if it exists: on Linux a POSIX named semaphore
 * "/QVCRTStartEvent<dsp_number>" that the waiter creates (sem_open with O_CREAT)
 * and waits on; the library only opens and posts it.
 */
#ifndef CRUNTIME_H
#define CRUNTIME_H

#include <stdint.h>

/* The library's version (CMakeLists.txt reads it from here). A change of the
 * major number breaks callers; libcruntime.so.<major> is the soname. */
#define CRUNTIME_VERSION_MAJOR 0
#define CRUNTIME_VERSION_MINOR 1
#define CRUNTIME_VERSION_PATCH 0
#define CRUNTIME_VERSION_STRING "0.1.0"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#if defined(CRUNTIME_BUILDING)
#define CRUNTIME_API __declspec(dllexport)
#elif defined(CRUNTIME_STATIC) /* linked in rather than from cruntime.dll */
#define CRUNTIME_API
#else
#define CRUNTIME_API __declspec(dllimport)
#endif
#else
#define CRUNTIME_API __attribute__((visibility("default")))
#endif

/* Option bits of CrtSessionParams.options. Only 0x02 to 0x20 are examined. */
#define CRT_OPT_CONSOLE 0x02u        /* own console, if the "Console" setting allows it */
#define CRT_OPT_NO_CONSOLE_IO 0x04u  /* console reads return 0, writes write nothing */
#define CRT_OPT_CONSOLE_SIZE 0x08u   /* own console of 80 columns by console_lines rows */
#define CRT_OPT_EXIT_EVENT 0x10u     /* signal exit_event when the program exits */
#define CRT_OPT_QUIET_EXIT 0x20u     /* no exit message */

/* Filled by the host program and read once by cruntimeCreate. */
typedef struct CrtSessionParams {
  uint32_t options;
  int32_t host_stdin;    /* descriptor the session's standard input is read from */
  int32_t host_stdout;   /* descriptor standard output and the exit message go to */
  int32_t host_stderr;   /* descriptor standard error goes to */
  int32_t console_lines; /* rows for CRT_OPT_CONSOLE_SIZE; low 16 bits used */
  int32_t reserved;
  int32_t exit_event;    /* eventfd descriptor, see above; never closed by the library */
  int32_t node_number;   /* 0..31 */
} CrtSessionParams;

/* The session record handed back by cruntimeCreate. Read-only for the host
 * program; give it back to cruntimeDestroy. */
typedef struct CrtSession {
  uint32_t options;
  void* dsp_handle;
  int32_t dsp_number;
  int32_t host_stdin;
  int32_t host_stdout;
  int32_t host_stderr;
  int32_t exit_event;
  intptr_t done_event;
  int32_t exit_code;     /* -1 until the program reports its exit */
  int32_t registered;
  int32_t node_number;
  int32_t reserved;
  int32_t exited;        /* 1 once the program has reported its exit */
  int32_t argc;
  char** argv;           /* the caller's vector; used only during cruntimeCreate */
} CrtSession;

/* 1 when the library is ready and at least one server thread runs, else 0. */
CRUNTIME_API int32_t cruntimeInit(void);

/* Opens DSP dsp_number and registers node params->node_number for the program
 * with the given arguments. 1 and *out_session on success, 0 on failure. */
CRUNTIME_API int32_t cruntimeCreate(int32_t dsp_number, int32_t argc, char** argv,
                                    const CrtSessionParams* params, CrtSession** out_session);

/* Ends a session: stores its exit code (-1 when none was reported) in
 * *exit_code_out and returns 1 when the program reported its exit, else 0. */
CRUNTIME_API int32_t cruntimeDestroy(CrtSession* session, int32_t* exit_code_out);

/* Stops the library; 0 on success. */
CRUNTIME_API int32_t cruntimeExit(void);

#ifdef __cplusplus
}
#endif

#endif
