// Waiting on socket sets with the socket layer's select. Windows' select needs
// at least one socket, so a wait on none is a plain sleep for the time-out.
// As Windows reports them, a failed connect shows in the exception set.
#include "platform/sockets.h"

#include <winsock2.h>

#include <algorithm>
#include <array>
#include <climits>
#include <optional>

#include "platform/common/socket_use.h"
#include "platform/wait_limits.h"
#include "platform/win32/socket_common.h"

namespace platform {
namespace {

constexpr std::size_t kSetCount = 3;
constexpr std::size_t kMostWatched = kSetCount * kSocketSetCapacity;
static_assert(FD_SETSIZE >= kSocketSetCapacity, "a set must fit an fd_set");

// The sockets being watched, held for the length of the wait so that none is
// closed and its number reused under it.
class Watch {
 public:
  static constexpr std::int64_t kSliceMs = 20;

  // False (last error set) when a set is malformed or names a value that is not
  // an issued socket.
  bool add(std::size_t kind, const SocketSet& set) {
    if (set.count > kSocketSetCapacity) {
      ::WSASetLastError(WSAEINVAL);
      return false;
    }
    FD_ZERO(&sets_[kind]);
    for (std::uint32_t i = 0; i < set.count; ++i) {
      const std::int32_t fd = set.sockets[i];
      // A set is a set: a socket named twice is watched and reported once.
      if (FD_ISSET(win32::socket_of(fd), &sets_[kind])) continue;
      uses_[size_].emplace(fd);
      if (!*uses_[size_]) return false;
      FD_SET(win32::socket_of(fd), &sets_[kind]);
      fds_[size_] = fd;
      kinds_[size_] = kind;
      ++size_;
    }
    used_[kind] = true;
    return true;
  }

  // select in slices, so that the thread's wait limits (its node's cancel, a
  // shared thread's bound) end the wait between them: -1 with WSAEINTR then.
  int wait(timeval* limit) {
    std::int64_t left_ms = limit == nullptr ? -1 : static_cast<std::int64_t>(limit->tv_sec) * 1000 + limit->tv_usec / 1000;
    const std::array<fd_set, kSetCount> asked = sets_;
    SlicedWait between;
    for (;;) {
      const std::int64_t slice_ms = left_ms < 0 ? kSliceMs : std::min<std::int64_t>(left_ms, kSliceMs);
      timeval slice{static_cast<long>(slice_ms / 1000), static_cast<long>(slice_ms % 1000 * 1000)};
      sets_ = asked;
      const int ready = win32::interrupted_if_cancelled(::select(0, used_[0] ? &sets_[0] : nullptr,
                                                                 used_[1] ? &sets_[1] : nullptr,
                                                                 used_[2] ? &sets_[2] : nullptr, &slice));
      // A close of a watched socket cancels the wait, whenever it came: its
      // cancel reaches only a select in progress, and a select begun after it
      // may see the shut socket ready.
      if (any_closing()) {
        ::WSASetLastError(WSAEINTR);
        return -1;
      }
      if (ready != 0) return ready;
      if (left_ms >= 0 && (left_ms -= slice_ms) <= 0) return 0;
      if (between.pause(0) != WaitEnd::ready) {
        ::WSASetLastError(WSAEINTR);
        return -1;
      }
    }
  }

  // Rewrites the sets with their ready sockets, in their order; the number of them.
  std::int32_t report(const std::array<SocketSet*, kSetCount>& sets) {
    for (SocketSet* set : sets) {
      if (set != nullptr) set->count = 0;
    }
    std::int32_t ready = 0;
    for (std::size_t i = 0; i < size_; ++i) {
      if (!FD_ISSET(win32::socket_of(fds_[i]), &sets_[kinds_[i]])) continue;
      SocketSet* set = sets[kinds_[i]];
      set->sockets[set->count++] = fds_[i];
      ++ready;
    }
    return ready;
  }

  std::size_t size() const { return size_; }

 private:
  bool any_closing() const {
    for (std::size_t i = 0; i < size_; ++i) {
      if (uses_[i]->closing()) return true;
    }
    return false;
  }

  std::array<fd_set, kSetCount> sets_{};
  std::array<bool, kSetCount> used_{};
  std::array<std::int32_t, kMostWatched> fds_{};
  std::array<std::size_t, kMostWatched> kinds_{};
  std::array<std::optional<SocketUse>, kMostWatched> uses_;
  std::size_t size_ = 0;
};

// Held to what 32-bit words can ask for.
timeval limit_of(const SocketTimeout& timeout) {
  const std::int64_t microseconds = std::min<std::int64_t>(timeout.microseconds, INT32_MAX);
  const std::int64_t seconds =
      std::min<std::int64_t>(timeout.seconds + microseconds / 1000000, INT32_MAX);
  return timeval{static_cast<long>(seconds), static_cast<long>(microseconds % 1000000)};
}

}  // namespace

std::int32_t socket_select(SocketSet* read, SocketSet* write, SocketSet* except,
                           const SocketTimeout* timeout) {
  const std::array<SocketSet*, kSetCount> sets{read, write, except};
  if (timeout != nullptr && (timeout->seconds < 0 || timeout->microseconds < 0)) {
    ::WSASetLastError(WSAEINVAL);
    return -1;
  }
  std::optional<timeval> limit;
  if (timeout != nullptr) limit = limit_of(*timeout);
  Watch watch;
  for (std::size_t kind = 0; kind < kSetCount; ++kind) {
    if (sets[kind] != nullptr && !watch.add(kind, *sets[kind])) return -1;
  }
  if (watch.size() == 0) {
    // Nothing could ever end such a wait.
    if (!limit) {
      ::WSASetLastError(WSAEINVAL);
      return -1;
    }
    // A sleep that the node's cancel cuts short.
    const std::int64_t ms = static_cast<std::int64_t>(limit->tv_sec) * 1000 + limit->tv_usec / 1000;
    if (wait_limited_sleep(static_cast<std::int32_t>(std::min<std::int64_t>(ms, INT32_MAX))) != WaitEnd::ready) {
      ::WSASetLastError(WSAEINTR);
      return -1;
    }
    watch.report(sets);
    return 0;
  }
  if (watch.wait(limit ? &*limit : nullptr) < 0) return -1;
  return watch.report(sets);
}

}  // namespace platform
