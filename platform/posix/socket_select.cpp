// select's meaning over poll: Linux's select needs the highest descriptor plus
// one and cannot hold descriptors of 1024 and above, which issued sockets may
// well be.
#include "platform/sockets.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <optional>

#include <poll.h>

#include "platform/common/socket_use.h"
#include "platform/posix/limited_poll.h"
#include "platform/posix/socket_common.h"
#include "platform/wait_limits.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kSetCount = 3;
constexpr std::size_t kMostWatched = kSetCount * kSocketSetCapacity;

// What each set asks for and what counts as ready in it, as Linux's select
// reads poll's events.
struct SetKind {
  short events;
  short ready;
};
constexpr std::array<SetKind, kSetCount> kSetKinds{{
    {POLLIN, POLLIN | POLLRDNORM | POLLRDBAND | POLLHUP | POLLERR},  // read
    {POLLOUT, POLLOUT | POLLWRNORM | POLLWRBAND | POLLERR},          // write
    {POLLPRI, POLLPRI},                                              // exception
}};

// The sockets being watched, held for the length of the wait so that none is
// closed and its number reused under it.
class Watch {
 public:
  // False (errno set) when a set is malformed or names a value that is not an
  // issued socket.
  bool add(std::size_t kind, const SocketSet& set) {
    if (set.count > kSocketSetCapacity) {
      errno = EINVAL;
      return false;
    }
    const std::size_t first = size_;
    for (std::uint32_t i = 0; i < set.count; ++i) {
      const std::int32_t fd = set.sockets[i];
      // A set is a set: a socket named twice is watched and reported once.
      const auto begin = entries_.begin() + static_cast<std::ptrdiff_t>(first);
      const auto end = entries_.begin() + static_cast<std::ptrdiff_t>(size_);
      if (std::any_of(begin, end, [fd](const pollfd& e) { return e.fd == fd; })) continue;
      uses_[size_].emplace(fd);
      if (!*uses_[size_]) return false;
      entries_[size_] = pollfd{fd, kSetKinds[kind].events, 0};
      kinds_[size_] = kind;
      ++size_;
    }
    return true;
  }

  // poll until an event or the deadline (none: no limit), under the thread's
  // wait limits. 0 on time-out, -1 on failure or when the wait was cut short
  // (errno EINTR), else the number of entries with events.
  int wait(std::optional<Clock::time_point> deadline) {
    for (;;) {
      int timeout_ms = kWaitForever;
      if (deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
        timeout_ms =
            static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
      }
      if (size_ == 0) {
        // Nothing to watch: a sleep that the node's cancel cuts short.
        const WaitEnd end = wait_limited_sleep(timeout_ms);
        if (end == WaitEnd::ready) return 0;
        if (end == WaitEnd::cut_short) errno = EINTR;
        return -1;
      }
      const WaitEnd end = posix::limited_poll(entries_.data(), size_, timeout_ms);
      if (end != WaitEnd::ready) return -1;
      for (std::size_t i = 0; i < size_; ++i) {
        if (entries_[i].revents != 0) return 1;
      }
      // poll's own time-out limit, or the deadline.
      if (deadline && Clock::now() >= *deadline) return 0;
    }
  }

  // Rewrites the sets with their ready sockets; the number of them.
  std::int32_t report(const std::array<SocketSet*, kSetCount>& sets) const {
    for (SocketSet* set : sets) {
      if (set != nullptr) set->count = 0;
    }
    std::int32_t ready = 0;
    for (std::size_t i = 0; i < size_; ++i) {
      SocketSet* set = sets[kinds_[i]];
      if ((entries_[i].revents & kSetKinds[kinds_[i]].ready) == 0) continue;
      set->sockets[set->count++] = entries_[i].fd;
      ++ready;
    }
    return ready;
  }

  std::size_t size() const { return size_; }

 private:
  std::array<pollfd, kMostWatched> entries_{};
  std::array<std::size_t, kMostWatched> kinds_{};
  std::array<std::optional<SocketUse>, kMostWatched> uses_;
  std::size_t size_ = 0;
};

// Nullopt for no limit; false when the time-out is negative.
bool deadline_of(const SocketTimeout* timeout, std::optional<Clock::time_point>* deadline) {
  if (timeout == nullptr) return true;
  if (timeout->seconds < 0 || timeout->microseconds < 0) return false;
  // Held to what 32-bit words can ask for, so that the sum cannot overflow.
  const std::int64_t seconds = std::min<std::int64_t>(timeout->seconds, INT32_MAX);
  const std::int64_t microseconds = std::min<std::int64_t>(timeout->microseconds, INT32_MAX);
  *deadline =
      Clock::now() + std::chrono::seconds(seconds) + std::chrono::microseconds(microseconds);
  return true;
}

}  // namespace

std::int32_t socket_select(SocketSet* read, SocketSet* write, SocketSet* except,
                           const SocketTimeout* timeout) {
  const std::array<SocketSet*, kSetCount> sets{read, write, except};
  std::optional<Clock::time_point> deadline;
  if (!deadline_of(timeout, &deadline)) {
    errno = EINVAL;
    return -1;
  }
  Watch watch;
  for (std::size_t kind = 0; kind < kSetCount; ++kind) {
    if (sets[kind] != nullptr && !watch.add(kind, *sets[kind])) return -1;
  }
  // Nothing could ever end such a wait.
  if (watch.size() == 0 && !deadline) {
    errno = EINVAL;
    return -1;
  }
  const int events = watch.wait(deadline);
  if (events < 0) return -1;
  return watch.report(sets);
}

}  // namespace platform
