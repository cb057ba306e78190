// The debugger output stream on Linux: standard error, or the file named by
// QVCRT_DEBUG_FILE, opened once for appending. Each call is one write(2), so that
// lines of different threads do not interleave within a line.
#include "platform/debug_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "platform/environment.h"

namespace platform {
namespace {

int open_stream() {
  // The first line may come from a server thread: read through the lock.
  const std::optional<std::string> path = env_get("QVCRT_DEBUG_FILE");
  if (path && !path->empty()) {
    int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) return fd;
  }
  return STDERR_FILENO;
}

int stream() {
  static const int fd = open_stream();
  return fd;
}

// Guards the sink and its context; the sink is called with it held so that it
// cannot be cleared while a call is inside it.
std::mutex sink_mutex;
DebugSink sink_function = nullptr;
void* sink_context = nullptr;

}  // namespace

void debug_output_write(const char* text, std::size_t length) {
  if (text == nullptr) return;
  // Diagnostics must not disturb the error values of the call they report on.
  const int saved_errno = errno;
  std::unique_lock<std::mutex> lock(sink_mutex);
  if (sink_function != nullptr) {
    sink_function(text, length, sink_context);
  } else {
    lock.unlock();
    ssize_t written;
    do {
      written = ::write(stream(), text, length);
    } while (written < 0 && errno == EINTR);
  }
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
