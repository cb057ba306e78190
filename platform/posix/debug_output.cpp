// The debugger output stream on Linux: standard error, or the file named by
// QVCRT_DEBUG_FILE, opened once for appending. Each piece is one write(2).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/common/debug_output_os.h"
#include "platform/environment.h"

namespace platform::debug_output_os {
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

}  // namespace

void write_to_host(const char* text, std::size_t length) {
  ssize_t written;
  do {
    written = ::write(stream(), text, length);
  } while (written < 0 && errno == EINTR);
}

}  // namespace platform::debug_output_os
