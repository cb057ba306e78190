/*
 * Retries the eventfd system calls on EINTR and turns their outcomes into small results, with
 * failures recorded per thread. Adding and taking rely on a non-blocking descriptor, where EAGAIN
 * means a full or an empty counter. The blocking take is built from the other two steps: it tries
 * a read, sleeps in poll when the counter is zero, then tries again.
 */
#include "platform/posix/eventfd_ops.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace platform::posix {
namespace {

// Success does not clear this, so it is meaningful only right after a failed call on the same
// thread.
thread_local std::uint32_t t_last_error = 0;
thread_local std::uint32_t t_takes = 0;
thread_local std::uint64_t t_last_value = 0;

// Milliseconds left until `deadline` for poll(2): -1 waits forever.
int remaining_ms(bool forever, Clock::time_point deadline) {
  if (forever) return -1;
  // Rounded up: with 0.4 ms left poll gets 1, where truncation would give 0 and time out early.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

bool event_failed(int error) {
  t_last_error = static_cast<std::uint32_t>(error);
  return false;
}

std::uint32_t last_event_error() { return t_last_error; }

bool eventfd_add_one(int fd) {
  const std::uint64_t one = 1;
  for (;;) {
    ssize_t n = ::write(fd, &one, sizeof one);
    if (n == static_cast<ssize_t>(sizeof one)) return true;
    if (n < 0 && errno == EINTR) continue;
    // A full counter is as signalled as an event can be.
    if (n < 0 && errno == EAGAIN) return true;
    // A short transfer sets no errno, so EIO stands in for it.
    return event_failed(n < 0 ? errno : EIO);
  }
}

int eventfd_take(int fd) {
  std::uint64_t value = 0;
  for (;;) {
    ssize_t n = ::read(fd, &value, sizeof value);
    if (n == static_cast<ssize_t>(sizeof value)) {
      // Counted only when a read succeeds, so comparing the count before and after a call shows
      // whether it took a counter.
      ++t_takes;
      t_last_value = value;
      return 1;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return 0;
    event_failed(n < 0 ? errno : EIO);
    return -1;
  }
}

int eventfd_take_if_readable(int fd) {
  for (;;) {
    pollfd pfd{fd, POLLIN, 0};
    int rc = ::poll(&pfd, 1, 0);
    if (rc == 0) return 0;
    if (rc > 0) return eventfd_take(fd);  // a bad descriptor fails in the read
    if (errno == EINTR) continue;
    event_failed(errno);
    return -1;
  }
}

std::uint32_t eventfd_takes() { return t_takes; }
std::uint64_t eventfd_last_value() { return t_last_value; }

WaitResult eventfd_poll(int fd, bool forever, Clock::time_point deadline) {
  for (;;) {
    pollfd pfd{fd, POLLIN, 0};
    // Recomputed on each pass, so an interrupted poll does not restart the full timeout.
    int rc = ::poll(&pfd, 1, remaining_ms(forever, deadline));
    if (rc > 0) {
      if (pfd.revents & POLLNVAL) {
        event_failed(EBADF);
        return WaitResult::failed;
      }
      if (pfd.revents & (POLLIN | POLLERR | POLLHUP)) return WaitResult::signalled;
    } else if (rc == 0) {
      return WaitResult::timed_out;
    } else if (errno != EINTR) {
      event_failed(errno);
      return WaitResult::failed;
    }
  }
}

WaitResult eventfd_take_waiting(int fd, bool forever, Clock::time_point deadline) {
  for (;;) {
    // Reading before polling lets a pending signal win even when the deadline has already passed.
    int taken = eventfd_take(fd);
    if (taken > 0) return WaitResult::signalled;
    if (taken < 0) return WaitResult::failed;
    WaitResult r = eventfd_poll(fd, forever, deadline);
    if (r != WaitResult::signalled) return r;
  }
}

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace platform::posix
