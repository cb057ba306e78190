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

#include <map>
#include <mutex>

#include "platform/win32/win32_common.h"

namespace platform {
namespace {

constexpr SHORT kColumns = 80;
constexpr std::int32_t kLargestRows = 32767;  // the screen buffer's limit

struct Console {
  HANDLE input = INVALID_HANDLE_VALUE;
  HANDLE output = INVALID_HANDLE_VALUE;
  HANDLE error = INVALID_HANDLE_VALUE;
  bool allocated = false;  // by AllocConsole here, so console_free ends it
  int holders = 0;
  bool freed = false;
};

struct State {
  std::mutex lock;  // guards everything below
  std::map<std::uint32_t, Console> consoles;  // the current one and freed ones still held
  std::uint32_t current = 0;
  std::uint32_t next_id = 1;
  ConsoleTerminalHook hook = nullptr;
  void* hook_context = nullptr;
};

State& state() {
  static State* instance = new State;
  return *instance;
}

HANDLE open_console_file(const char* name) {
  SECURITY_ATTRIBUTES not_inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  return ::CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &not_inherited, OPEN_EXISTING, 0, nullptr);
}

void close_handles(Console& console) {
  for (HANDLE h : {console.input, console.output, console.error}) {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
  console.input = console.output = console.error = INVALID_HANDLE_VALUE;
}

bool open_streams(Console& console) {
  console.input = open_console_file("CONIN$");
  console.output = open_console_file("CONOUT$");
  console.error = open_console_file("CONOUT$");
  return console.input != INVALID_HANDLE_VALUE && console.output != INVALID_HANDLE_VALUE &&
         console.error != INVALID_HANDLE_VALUE;
}

bool create_console(Console* created) {
  Console console;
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

void set_title_and_size(const Console& console, const char* title, std::int32_t rows) {
  if (title != nullptr) ::SetConsoleTitleA(title);
  if (rows > 0) {
    const SHORT height = static_cast<SHORT>(rows > kLargestRows ? kLargestRows : rows);
    // Refused when the window is larger than the buffer asked for; the
    // console then keeps its size.
    ::SetConsoleScreenBufferSize(console.output, COORD{kColumns, height});
  }
}

void end_console(Console& console) {
  if (console.allocated) ::FreeConsole();
  console.allocated = false;
}

}  // namespace

bool console_acquire(const char* title, std::int32_t rows, ConsoleStreams* streams) {
  if (streams == nullptr) return false;
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.current == 0) {
    Console created;
    if (!create_console(&created)) return false;
    std::uint32_t id = s.next_id++;
    if (s.next_id == 0) s.next_id = 1;
    s.consoles[id] = created;
    s.current = id;
  }
  Console& console = s.consoles[s.current];
  set_title_and_size(console, title, rows);
  ++console.holders;
  *streams = ConsoleStreams{win32::value_of(console.input), win32::value_of(console.output),
                            win32::value_of(console.error), s.current};
  return true;
}

void console_free() {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.current == 0) return;
  auto it = s.consoles.find(s.current);
  s.current = 0;
  Console& console = it->second;
  // Once the console is gone, its handles fail every read and write; they stay
  // open while held so that their numbers are not reused meanwhile.
  end_console(console);
  if (console.holders == 0) {
    close_handles(console);
    s.consoles.erase(it);
  } else {
    console.freed = true;
  }
}

void console_unhold(const ConsoleStreams& streams) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  auto it = s.consoles.find(streams.console_id);
  if (it == s.consoles.end() || it->second.holders == 0) return;
  if (--it->second.holders == 0 && it->second.freed) {
    close_handles(it->second);
    s.consoles.erase(it);
  }
}

void console_set_terminal_hook(ConsoleTerminalHook hook, void* context) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.hook = hook;
  s.hook_context = context;
}

}  // namespace platform
