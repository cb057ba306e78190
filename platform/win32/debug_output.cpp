// The debugger output stream on Windows: OutputDebugStringA, which takes
// zero-terminated text, so each piece is copied with its zero first. One call
// per piece keeps lines of different threads apart.
#include "platform/debug_output.h"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

namespace platform {
namespace {

// Guards the sink and its context; the sink is called with it held so that it
// cannot be cleared while a call is inside it.
std::mutex sink_mutex;
DebugSink sink_function = nullptr;
void* sink_context = nullptr;

void write_to_debugger(const char* text, std::size_t length) {
  try {
    const std::string line(text, ::strnlen(text, length));
    ::OutputDebugStringA(line.c_str());
  } catch (const std::exception&) {
    // Out of memory: the diagnostic is lost, the caller goes on.
  }
}

}  // namespace

void debug_output_write(const char* text, std::size_t length) {
  if (text == nullptr) return;
  // Diagnostics must not disturb the error values of the call they report on.
  const int saved_errno = errno;
  const DWORD saved_error = ::GetLastError();
  std::unique_lock<std::mutex> lock(sink_mutex);
  if (sink_function != nullptr) {
    sink_function(text, length, sink_context);
  } else {
    lock.unlock();
    write_to_debugger(text, length);
  }
  ::SetLastError(saved_error);
  errno = saved_errno;
}

void debug_output_write(const char* text) {
  if (text == nullptr) return;
  debug_output_write(text, std::strlen(text));
}

void debug_output_set_sink(DebugSink sink, void* context) {
  std::lock_guard<std::mutex> lock(sink_mutex);
  sink_function = sink;
  sink_context = context;
}

}  // namespace platform
