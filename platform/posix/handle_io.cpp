#include "platform/handle_io.h"

#include <cerrno>
#include <cstddef>
#include <mutex>

#include <poll.h>
#include <unistd.h>

#include "platform/posix/io_common.h"
#include "platform/posix/limited_poll.h"

namespace platform {
namespace {

constexpr short kWakeEvents = POLLIN | POLLERR | POLLHUP | POLLNVAL;

// Held by a console read between finding its handle ready and reading it; never
// across a wait. Outlives static destruction for server threads still running.
std::mutex& read_gate() {
  static std::mutex* gate = new std::mutex;
  return *gate;
}

}  // namespace

std::int32_t console_read(std::int32_t handle, void* buffer, std::uint32_t count, EventHandle cancel) {
  if (count == 0) return 0;
  // poll ignores a negative descriptor, so no cancel event means no second source.
  int cancel_fd = cancel == kInvalidEvent ? -1 : static_cast<int>(cancel);
  for (;;) {
    pollfd fds[2] = {{cancel_fd, POLLIN, 0}, {handle, POLLIN, 0}};
    // The thread's own limits (its node's cancel, a shared thread's bound) end
    // the wait too.
    switch (posix::limited_poll(fds, 2, kWaitForever)) {
      case WaitEnd::ready: break;
      case WaitEnd::cut_short: return kReadCancelled;
      case WaitEnd::failed: return kReadFailed;
    }
    // A shut-down wins over input that arrived at the same time.
    if (fds[0].revents & kWakeEvents) return kReadCancelled;
    if (fds[1].revents & POLLNVAL) return kReadFailed;
    if (fds[1].revents == 0) continue;

    // Several readers may wake for one line (sessions often share the host's
    // standard input). Only the one that still finds it ready under the gate
    // reads, so that no reader blocks in read() where its cancel cannot reach it.
    std::lock_guard<std::mutex> guard(read_gate());
    pollfd again{handle, POLLIN, 0};
    int ready = ::poll(&again, 1, 0);
    if (ready < 0 && errno != EINTR) return kReadFailed;
    if (ready <= 0) continue;
    if (again.revents & POLLNVAL) return kReadFailed;
    ssize_t n = ::read(handle, buffer, posix::bounded_count(count));
    if (n >= 0) return static_cast<std::int32_t>(n);
    // Taken meanwhile by a reader outside this process: wait again.
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return kReadFailed;
  }
}

std::int32_t handle_write(std::int32_t handle, const void* buffer, std::uint32_t count) {
  return static_cast<std::int32_t>(posix::write_without_sigpipe(handle, buffer, posix::bounded_count(count)));
}

}  // namespace platform
