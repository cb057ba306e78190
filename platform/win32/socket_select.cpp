// Waiting on socket sets with the socket layer's select. Windows' select needs
// at least one socket, so a wait on none is a plain sleep for the time-out.
// As Windows reports them, a failed connect shows in the exception set.
#include "platform/sockets.h"

#include <winsock2.h>

#include <algorithm>
#include <array>
#include <climits>
#include <optional>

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

  int wait(timeval* limit) {
    return win32::interrupted_if_cancelled(::select(0, used_[0] ? &sets_[0] : nullptr,
                                                    used_[1] ? &sets_[1] : nullptr,
                                                    used_[2] ? &sets_[2] : nullptr, limit));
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
  std::array<fd_set, kSetCount> sets_{};
  std::array<bool, kSetCount> used_{};
  std::array<std::int32_t, kMostWatched> fds_{};
  std::array<std::size_t, kMostWatched> kinds_{};
  std::array<std::optional<win32::SocketUse>, kMostWatched> uses_;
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
    const std::int64_t ms = static_cast<std::int64_t>(limit->tv_sec) * 1000 + limit->tv_usec / 1000;
    ::Sleep(static_cast<DWORD>(std::min<std::int64_t>(ms, 0xfffffffe)));
    watch.report(sets);
    return 0;
  }
  if (watch.wait(limit ? &*limit : nullptr) < 0) return -1;
  return watch.report(sets);
}

}  // namespace platform
