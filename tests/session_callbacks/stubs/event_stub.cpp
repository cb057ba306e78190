// Stand-in for the events while platform/posix/event.cpp is not in the tree:
// eventfd descriptors, signalled by adding 1; a manual-reset event stays
// readable until reset.
#include <cerrno>
#include <cstdint>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/event.h"

namespace platform {

EventHandle event_create(bool) { return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

bool event_signal(EventHandle event) {
  std::uint64_t one = 1;
  return ::write(static_cast<int>(event), &one, sizeof one) == sizeof one;
}

void event_reset(EventHandle event) {
  std::uint64_t value;
  (void)!::read(static_cast<int>(event), &value, sizeof value);
}

WaitResult event_wait(EventHandle event, bool manual_reset, std::int32_t timeout_ms) {
  pollfd fd{static_cast<int>(event), POLLIN, 0};
  int ready = ::poll(&fd, 1, timeout_ms);
  if (ready < 0) return WaitResult::failed;
  if (ready == 0) return WaitResult::timed_out;
  if (!manual_reset) event_reset(event);
  return WaitResult::signalled;
}

void event_close(EventHandle event) { ::close(static_cast<int>(event)); }

}  // namespace platform
