/* Compiled as C11 with -Wall -Werror -pedantic: the header must stay plain C and its
 * records keep the layout host programs are built against. */
#include <stddef.h>

#include "include/cruntime.h"

_Static_assert(sizeof(CrtSessionParams) == 32, "eight 32-bit fields");
_Static_assert(offsetof(CrtSessionParams, options) == 0, "options");
_Static_assert(offsetof(CrtSessionParams, host_stdin) == 4, "host_stdin");
_Static_assert(offsetof(CrtSessionParams, host_stdout) == 8, "host_stdout");
_Static_assert(offsetof(CrtSessionParams, host_stderr) == 12, "host_stderr");
_Static_assert(offsetof(CrtSessionParams, console_lines) == 16, "console_lines");
_Static_assert(offsetof(CrtSessionParams, reserved) == 20, "reserved");
_Static_assert(offsetof(CrtSessionParams, exit_event) == 24, "exit_event");
_Static_assert(offsetof(CrtSessionParams, node_number) == 28, "node_number");

/* The session record on a 64-bit host: the pointers and the event are 8 bytes
 * wide and 8-aligned (on Linux and on 64-bit Windows alike), so the record is 80
 * bytes, not fifteen 32-bit words (60); docs/host-behaviour.md lists the offsets. */
#if UINTPTR_MAX > 0xFFFFFFFFu
_Static_assert(sizeof(CrtSession) == 80, "CrtSession on a 64-bit host");
_Static_assert(offsetof(CrtSession, dsp_handle) == 8, "dsp_handle");
_Static_assert(offsetof(CrtSession, dsp_number) == 16, "dsp_number");
_Static_assert(offsetof(CrtSession, exit_event) == 32, "exit_event");
_Static_assert(offsetof(CrtSession, done_event) == 40, "done_event");
_Static_assert(offsetof(CrtSession, exit_code) == 48, "exit_code");
_Static_assert(offsetof(CrtSession, exited) == 64, "exited");
_Static_assert(offsetof(CrtSession, argc) == 68, "argc");
_Static_assert(offsetof(CrtSession, argv) == 72, "argv");
#endif

_Static_assert(CRT_OPT_CONSOLE == 0x02u, "option bit");
_Static_assert(CRT_OPT_NO_CONSOLE_IO == 0x04u, "option bit");
_Static_assert(CRT_OPT_CONSOLE_SIZE == 0x08u, "option bit");
_Static_assert(CRT_OPT_EXIT_EVENT == 0x10u, "option bit");
_Static_assert(CRT_OPT_QUIET_EXIT == 0x20u, "option bit");

/* The four exports have the types a C caller is built against (not evaluated, so
 * nothing is linked). */
#define HAS_TYPE(f, type) _Generic(&(f), type: 1, default: 0)
_Static_assert(HAS_TYPE(cruntimeInit, int32_t (*)(void)), "cruntimeInit");
_Static_assert(HAS_TYPE(cruntimeCreate, int32_t (*)(int32_t, int32_t, char**, const CrtSessionParams*, CrtSession**)),
               "cruntimeCreate");
_Static_assert(HAS_TYPE(cruntimeDestroy, int32_t (*)(CrtSession*, int32_t*)), "cruntimeDestroy");
_Static_assert(HAS_TYPE(cruntimeExit, int32_t (*)(void)), "cruntimeExit");

size_t header_layout_params_size_in_c(void);
size_t header_layout_session_size_in_c(void);
size_t header_layout_session_offset_in_c(int field);

size_t header_layout_params_size_in_c(void) { return sizeof(CrtSessionParams); }
size_t header_layout_session_size_in_c(void) { return sizeof(CrtSession); }

size_t header_layout_session_offset_in_c(int field) {
  switch (field) {
    case 0: return offsetof(CrtSession, exit_code);
    case 1: return offsetof(CrtSession, exited);
    default: return offsetof(CrtSession, argv);
  }
}
