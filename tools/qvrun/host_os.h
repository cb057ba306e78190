// What qvrun needs from the OS, apart from the library and the simulator: the
// handles a session's standard streams and exit event are given as, the wait
// for exit events and stop signals, and a few process facilities. One form per
// OS in tools/qvrun/os/.
#ifndef TOOLS_QVRUN_HOST_OS_H
#define TOOLS_QVRUN_HOST_OS_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/qvrun/signal_watch.h"

namespace qvrun::os {

// A handle as cruntime.h takes it: a descriptor on Linux, a HANDLE's value on Windows.
using Handle = std::int32_t;
inline constexpr Handle kNoHandle = -1;

// The signal number a kill is reported with (the simulator's QVSIM_END_KILLED).
inline constexpr int kKillSignal = 9;

Handle standard_input();
Handle standard_output();
Handle standard_error();
// Whether the handle is a terminal (a console on Windows).
bool is_terminal(Handle handle);
// Input at its end at once, for the programs after the first.
Handle open_empty_input();
void close_input(Handle input);

// An exit event for CrtSessionParams.exit_event; kNoHandle on failure.
Handle exit_event_create();
void exit_event_close(Handle event);

// Waits at most `timeout_ms` for a stop signal or any of `events`. Returns the
// stop signal taken (0 for none) and marks in `fired` (resized to match) each
// event that was signalled, consuming its signal.
int wait_step(SignalWatch& signals, const std::vector<Handle>& events, int timeout_ms, std::vector<bool>* fired);

bool set_environment(const char* name, const char* value);
int process_id();
// A new directory of our own under the temporary directory; empty on failure.
std::string make_private_directory();
// Leaves the process at once, without static destructors.
[[noreturn]] void exit_at_once(int status);

enum class ProgramFile { runnable, missing, not_executable };
ProgramFile check_program_file(const std::string& path);
// Whether a program name names a path (has a directory separator).
bool has_directory_part(const std::string& name);

// "SIGINT" and so on; empty for a number without a name.
std::string signal_abbreviation(int signal);

}  // namespace qvrun::os

#endif
