// The process's console on Windows: AllocConsole, titled and sized, with
// handles of its own on "CONIN$" and "CONOUT$" so that the numbers handed out
// stay this interface's until every holder has let go. A console the process
// had before the first acquire (a host program started from a command prompt)
// is used as it is and left attached by console_free.
//
// The terminal hook of the Linux form has no counterpart here: the console is
// always the system's.
#include "platform/console.h"

#include <windows.h>

#include <initializer_list>

#include "platform/common/console_os.h"
#include "platform/win32/win32_common.h"

namespace platform::console_os {

struct HostConsole {
  HANDLE input = INVALID_HANDLE_VALUE;
  HANDLE output = INVALID_HANDLE_VALUE;
  HANDLE error = INVALID_HANDLE_VALUE;
  bool allocated = false;  // by AllocConsole here, so console_free ends it
};

}  // namespace platform::console_os

namespace platform {
namespace {

using console_os::HostConsole;

constexpr SHORT kColumns = 80;
constexpr std::int32_t kLargestRows = 32767;  // the screen buffer's limit

HANDLE open_console_file(const char* name) {
  SECURITY_ATTRIBUTES not_inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  return ::CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &not_inherited, OPEN_EXISTING, 0, nullptr);
}

void close_handles(HostConsole& console) {
  for (HANDLE h : {console.input, console.output, console.error}) {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
  console.input = console.output = console.error = INVALID_HANDLE_VALUE;
}

bool open_streams(HostConsole& console) {
  console.input = open_console_file("CONIN$");
  console.output = open_console_file("CONOUT$");
  console.error = open_console_file("CONOUT$");
  return console.input != INVALID_HANDLE_VALUE && console.output != INVALID_HANDLE_VALUE &&
         console.error != INVALID_HANDLE_VALUE;
}

bool create_console(HostConsole* created) {
  HostConsole console;
  // Fails when the process has a console already; that one is then used.
  console.allocated = ::AllocConsole() != 0;
  bool opened = open_streams(console);
  if (!opened && !console.allocated) {
    // Attached to a console that cannot be opened (one without a window, as a
    // process started without a terminal may get): the process leaves it for
    // a console of its own.
    close_handles(console);
    ::FreeConsole();
    console.allocated = ::AllocConsole() != 0;
    opened = console.allocated && open_streams(console);
  }
  if (!opened) {
    close_handles(console);
    if (console.allocated) ::FreeConsole();
    return false;
  }
  *created = console;
  return true;
}

void set_title_and_size(const HostConsole& console, const char* title, std::int32_t rows) {
  if (title != nullptr) ::SetConsoleTitleA(title);
  if (rows > 0) {
    const SHORT height = static_cast<SHORT>(rows > kLargestRows ? kLargestRows : rows);
    // Refused when the window is larger than the buffer asked for; the
    // console then keeps its size.
    ::SetConsoleScreenBufferSize(console.output, COORD{kColumns, height});
  }
}

void end_console(HostConsole& console) {
  if (console.allocated) ::FreeConsole();
  console.allocated = false;
}

}  // namespace

namespace console_os {

HostConsole* create(const char*, std::int32_t, ConsoleTerminalHook, void*) {
  HostConsole created;
  if (!create_console(&created)) return nullptr;
  return new HostConsole(created);
}

void present(HostConsole& console, const char* title, std::int32_t rows, bool) {
  set_title_and_size(console, title, rows);
}

ConsoleStreams streams(const HostConsole& console) {
  return ConsoleStreams{win32::value_of(console.input), win32::value_of(console.output),
                        win32::value_of(console.error), 0};
}

// Once the console is gone, its handles fail every read and write; they stay
// open while held so that their numbers are not reused meanwhile.
void end(HostConsole& console, bool) { end_console(console); }

void close(HostConsole* console) {
  close_handles(*console);
  delete console;
}

}  // namespace console_os
}  // namespace platform
