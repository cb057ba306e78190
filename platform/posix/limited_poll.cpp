#include "platform/posix/limited_poll.h"

#include <cerrno>
#include <chrono>
#include <vector>

namespace platform::posix {
namespace {

using Clock = std::chrono::steady_clock;

constexpr short kCancelEvents = POLLIN | POLLERR | POLLHUP | POLLNVAL;
// Enough for select's three sets and a FIFO; more is taken from the heap.
constexpr nfds_t kOnStack = 200;

int ms_left(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

WaitEnd poll_with(pollfd* all, nfds_t count, const LimitedTimeout& wait) {
  const bool has_deadline = wait.ms != kWaitForever;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(has_deadline ? wait.ms : 0);
  for (;;) {
    const int result = ::poll(all, count, has_deadline ? ms_left(deadline) : -1);
    if (result < 0 && errno != EINTR) return WaitEnd::failed;
    // A cancel wins over events that came at the same time.
    if (result > 0 && (all[0].revents & kCancelEvents) != 0) break;
    if (result > 0) return WaitEnd::ready;
    if (has_deadline && Clock::now() >= deadline) {
      if (!wait.bound_decides) return WaitEnd::ready;
      break;
    }
  }
  errno = EINTR;
  return WaitEnd::cut_short;
}

}  // namespace

WaitEnd limited_poll(pollfd* entries, nfds_t count, std::int32_t timeout_ms) {
  const WaitLimits limits = thread_wait_limits();
  const LimitedTimeout wait = limited_timeout(timeout_ms, limits);
  // Entry 0 is the cancel event; poll skips a negative descriptor.
  pollfd stack[kOnStack];
  std::vector<pollfd> heap;
  pollfd* all = stack;
  if (count + 1 > kOnStack) {
    heap.resize(count + 1);
    all = heap.data();
  }
  all[0] = pollfd{limits.cancel == kInvalidEvent ? -1 : static_cast<int>(limits.cancel), POLLIN, 0};
  for (nfds_t i = 0; i < count; ++i) all[i + 1] = entries[i];
  const WaitEnd end = poll_with(all, count + 1, wait);
  for (nfds_t i = 0; i < count; ++i) entries[i].revents = all[i + 1].revents;
  return end;
}

WaitEnd limited_wait(int fd, short events) {
  pollfd entry{fd, events, 0};
  return limited_poll(&entry, 1, kWaitForever);
}

}  // namespace platform::posix
