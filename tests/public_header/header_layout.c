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
