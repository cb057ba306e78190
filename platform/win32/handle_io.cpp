// Reads and writes on a session's handles with ReadFile and WriteFile. A read
// must stay cancellable, but a pipe cannot be waited on and a console handle is
// signalled for any input event, not only for a whole line: so a pipe is
// watched with PeekNamedPipe between short waits on the cancel event, a console
// with a wait on both handles and a look at its pending key presses, and a
// disk file (never slow) is read at once.
#include "platform/handle_io.h"
#include "platform/wait_limits.h"

#include <windows.h>

#include <mutex>
#include <vector>

#include "platform/win32/win32_common.h"

namespace platform {
namespace {

constexpr DWORD kPipePollMs = 10;

// Held by a read between finding its handle ready and reading it; never across
// a wait. Outlives static destruction for server threads still running.
std::mutex& read_gate() {
  static std::mutex* gate = new std::mutex;
  return *gate;
}

// The calling thread's own cancel event (platform/wait_limits.h), if it has one:
// its node's removal or the library's exit ends the read as the session's does.
HANDLE thread_cancel() {
  const WaitLimits limits = thread_wait_limits();
  return limits.cancel == kInvalidEvent ? nullptr : reinterpret_cast<HANDLE>(limits.cancel);
}

// The cancel events there are: the session's, the thread's; how many.
DWORD cancel_handles(HANDLE cancel, HANDLE* handles) {
  DWORD n = 0;
  if (cancel != nullptr) handles[n++] = cancel;
  if (HANDLE own = thread_cancel()) handles[n++] = own;
  return n;
}

bool cancelled(HANDLE cancel, DWORD wait_ms) {
  HANDLE handles[2];
  const DWORD n = cancel_handles(cancel, handles);
  if (n == 0) {
    if (wait_ms != 0) ::Sleep(wait_ms);
    return false;
  }
  const DWORD woke = ::WaitForMultipleObjects(n, handles, FALSE, wait_ms);
  return woke < WAIT_OBJECT_0 + n;
}

std::int32_t read_now(HANDLE handle, void* buffer, std::uint32_t count) {
  DWORD got = 0;
  if (::ReadFile(handle, buffer, win32::bounded_count(count), &got, nullptr)) {
    return static_cast<std::int32_t>(got);
  }
  // The writer's end closed: the end of input.
  if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;
  return kReadFailed;
}

std::int32_t read_pipe(HANDLE handle, void* buffer, std::uint32_t count, HANDLE cancel) {
  for (;;) {
    if (cancelled(cancel, 0)) return kReadCancelled;
    {
      std::lock_guard<std::mutex> guard(read_gate());
      DWORD available = 0;
      if (!::PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr)) {
        return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : kReadFailed;
      }
      if (available > 0) {
        return read_now(handle, buffer, count < available ? count : available);
      }
    }
    if (cancelled(cancel, kPipePollMs)) return kReadCancelled;
  }
}

// Whether a key press is waiting: only that can complete a line.
bool key_pending(HANDLE console) {
  DWORD events = 0;
  if (!::GetNumberOfConsoleInputEvents(console, &events) || events == 0) return false;
  std::vector<INPUT_RECORD> records(events);
  DWORD seen = 0;
  if (!::PeekConsoleInputA(console, records.data(), events, &seen)) return false;
  for (DWORD i = 0; i < seen; ++i) {
    if (records[i].EventType == KEY_EVENT && records[i].Event.KeyEvent.bKeyDown) return true;
  }
  // Only other events (focus, mouse, resizing): drop them so the wait can block.
  ::FlushConsoleInputBuffer(console);
  return false;
}

// A line-mode console read returns only at the end of a line, so once a key is
// pressed the read waits for the rest of the line, where the cancel event does
// not reach it.
std::int32_t read_console(HANDLE handle, void* buffer, std::uint32_t count, HANDLE cancel) {
  for (;;) {
    HANDLE handles[3];
    const DWORD cancels = cancel_handles(cancel, handles);
    handles[cancels] = handle;
    const DWORD woke = ::WaitForMultipleObjects(cancels + 1, handles, FALSE, INFINITE);
    if (woke == WAIT_FAILED) return kReadFailed;
    if (woke < WAIT_OBJECT_0 + cancels) return kReadCancelled;
    try {
      std::lock_guard<std::mutex> guard(read_gate());
      if (key_pending(handle)) return read_now(handle, buffer, count);
    } catch (const std::exception&) {
      return kReadFailed;
    }
  }
}

}  // namespace

std::int32_t console_read(std::int32_t handle_value, void* buffer, std::uint32_t count,
                          EventHandle cancel_event) {
  if (count == 0) return 0;
  HANDLE handle = win32::handle_of(handle_value);
  HANDLE cancel = cancel_event == kInvalidEvent ? nullptr : reinterpret_cast<HANDLE>(cancel_event);
  switch (::GetFileType(handle)) {
    case FILE_TYPE_PIPE:
      return read_pipe(handle, buffer, count, cancel);
    case FILE_TYPE_CHAR: {
      DWORD console_mode = 0;
      if (::GetConsoleMode(handle, &console_mode)) return read_console(handle, buffer, count, cancel);
      break;  // another character device: read it as it is
    }
    case FILE_TYPE_UNKNOWN:
      if (::GetLastError() != NO_ERROR) return kReadFailed;
      break;
    default:
      break;
  }
  if (cancelled(cancel, 0)) return kReadCancelled;
  return read_now(handle, buffer, count);
}

std::int32_t handle_write(std::int32_t handle_value, const void* buffer, std::uint32_t count) {
  DWORD written = 0;
  if (!::WriteFile(win32::handle_of(handle_value), buffer, win32::bounded_count(count), &written,
                   nullptr)) {
    return -1;
  }
  return static_cast<std::int32_t>(written);
}

}  // namespace platform
