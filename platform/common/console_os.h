// What the console bookkeeping needs from the host: making a console, showing
// it to a new holder, and ending it. Called with the console lock held.
#ifndef PLATFORM_COMMON_CONSOLE_OS_H
#define PLATFORM_COMMON_CONSOLE_OS_H

#include <cstdint>

#include "platform/console.h"

namespace platform::console_os {

// One console as the host made it; defined by each host.
struct HostConsole;

// A new console for `title` and `rows`, or null when none can be had. `hook`
// is the test seam of console_set_terminal_hook (null when unset).
HostConsole* create(const char* title, std::int32_t rows, ConsoleTerminalHook hook, void* hook_context);

// Sets the title, and the size where the host can, for a new holder;
// `created` on the acquire that made the console.
void present(HostConsole& console, const char* title, std::int32_t rows, bool created);

// The console's input, output and error; console_id left 0.
ConsoleStreams streams(const HostConsole& console);

// console_free: the console ends. While `held`, its streams stay open as
// numbers that fail every read and write, until close.
void end(HostConsole& console, bool held);

// Closes whatever of the streams is still open and deletes `console`.
void close(HostConsole* console);

}  // namespace platform::console_os

#endif
