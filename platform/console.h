// The process's own console: at most one at a time, as on a host whose processes
// own a single console. Linux form (see "Own console" in docs/host-behaviour.md):
//   - with a display (DISPLAY or WAYLAND_DISPLAY) and an xterm-compatible terminal
//     emulator named by QVCRT_TERMINAL: a new pseudo-terminal shown in a window of
//     that emulator (started with -T <title> and -S<pty>/3, master on descriptor 3);
//   - otherwise the process's controlling terminal (/dev/tty);
//   - otherwise no console: console_acquire fails.
//
// The console's descriptors are handed to whoever acquires them and stay valid
// numbers until every holder has let go, even after console_free: then they read
// as end of input and refuse writes, so a descriptor number never reaches an
// object opened later.
//
// Called from host-program threads; safe from any thread.
#ifndef PLATFORM_CONSOLE_H
#define PLATFORM_CONSOLE_H

#include <cstdint>

namespace platform {

// The console's standard input, output and error as descriptors.
struct ConsoleStreams {
  std::int32_t input = -1;
  std::int32_t output = -1;
  std::int32_t error = -1;
  std::uint32_t console_id = 0;  // which console they belong to; 0 for none
};

// Gives the process a console unless it has one, sets its title, and when `rows`
// is positive asks for 80 columns by `rows` rows (up to 65535) where the form
// allows it (the pseudo-terminal; a controlling terminal keeps its size). Fills
// `streams` with the console's descriptors, held for the caller until
// console_unhold. False (and `streams` untouched) when no console can be had.
bool console_acquire(const char* title, std::int32_t rows, ConsoleStreams* streams);

// Ends the process's console, whoever acquired it: the emulator window is closed
// and the pseudo-terminal released. Nothing happens when there is none.
void console_free();

// The caller no longer uses `streams`; the descriptors are closed once no holder
// remains and the console has been freed.
void console_unhold(const ConsoleStreams& streams);

// Test seam: while set, a new console is always a pseudo-terminal whose master
// descriptor is handed to `hook` (which then owns it) instead of an emulator. A
// hook that returns false makes the creation fail.
using ConsoleTerminalHook = bool (*)(std::int32_t master, void* context);
void console_set_terminal_hook(ConsoleTerminalHook hook, void* context);

}  // namespace platform

#endif
