// The process's console: which one is current, and who still holds the
// streams of each (console_os.h makes and ends them).
#include "platform/console.h"

#include <map>
#include <mutex>

#include "platform/common/console_os.h"

namespace platform {
namespace {

struct Console {
  console_os::HostConsole* host = nullptr;
  // Acquires not yet matched by a console_unhold.
  int holders = 0;
  // Set when console_free finds streams still held; the last console_unhold then closes the host
  // console.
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

// Never destroyed, so calls made while the process exits still find the lock and the map.
State& state() {
  static State* instance = new State;
  return *instance;
}

}  // namespace

bool console_acquire(const char* title, std::int32_t rows, ConsoleStreams* streams) {
  if (streams == nullptr) return false;
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  const bool created = s.current == 0;
  if (created) {
    console_os::HostConsole* host = console_os::create(title, rows, s.hook, s.hook_context);
    // Nothing has been recorded yet, so the next acquire starts afresh.
    if (host == nullptr) return false;
    std::uint32_t id = s.next_id++;
    // A `current` of 0 means no console, so the counter skips it on wrapping: 4294967295 is
    // followed by 1.
    if (s.next_id == 0) s.next_id = 1;
    s.consoles[id] = Console{host};
    s.current = id;
  }
  Console& console = s.consoles[s.current];
  console_os::present(*console.host, title, rows, created);
  ++console.holders;
  *streams = console_os::streams(*console.host);
  streams->console_id = s.current;
  return true;
}

void console_free() {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.current == 0) return;
  auto it = s.consoles.find(s.current);
  // Cleared even while streams are held, so the next acquire makes a new console instead of
  // joining the ended one.
  s.current = 0;
  Console& console = it->second;
  console_os::end(*console.host, console.holders > 0);
  if (console.holders == 0) {
    console_os::close(console.host);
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
  // After two acquires and a console_free, the first unhold leaves 1 holder and the second closes.
  // Without the free, a console with 0 holders stays current for the next acquire.
  if (--it->second.holders == 0 && it->second.freed) {
    console_os::close(it->second.host);
    s.consoles.erase(it);
  }
}

// Takes effect at the next acquire that creates a console.
void console_set_terminal_hook(ConsoleTerminalHook hook, void* context) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.hook = hook;
  s.hook_context = context;
}

}  // namespace platform
