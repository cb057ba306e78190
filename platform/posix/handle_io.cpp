#include "platform/handle_io.h"

#include <cerrno>
#include <climits>
#include <cstddef>

#include <poll.h>
#include <unistd.h>

#include "platform/posix/io_common.h"

namespace platform {
namespace {

constexpr short kWakeEvents = POLLIN | POLLERR | POLLHUP | POLLNVAL;

}  // namespace

std::int32_t console_read(std::int32_t handle, void* buffer, std::uint32_t count, EventHandle cancel) {
  if (count == 0) return 0;
  // poll ignores a negative descriptor, so no cancel event means no second source.
  int cancel_fd = cancel == kInvalidEvent ? -1 : static_cast<int>(cancel);
  for (;;) {
    pollfd fds[2] = {{cancel_fd, POLLIN, 0}, {handle, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return kReadFailed;
    }
    // A shut-down wins over input that arrived at the same time.
    if (fds[0].revents & kWakeEvents) return kReadCancelled;
    if (fds[1].revents & POLLNVAL) return kReadFailed;
    if (fds[1].revents == 0) continue;
    ssize_t n = ::read(handle, buffer, posix::bounded_count(count));
    if (n >= 0) return static_cast<std::int32_t>(n);
    // A non-blocking handle may have been emptied by another reader meanwhile.
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return kReadFailed;
  }
}

std::int32_t handle_write(std::int32_t handle, const void* buffer, std::uint32_t count) {
  return static_cast<std::int32_t>(posix::write_without_sigpipe(handle, buffer, posix::bounded_count(count)));
}

}  // namespace platform
