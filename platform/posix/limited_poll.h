// poll(2) under the calling thread's wait limits (platform/wait_limits.h): the
// one place where platform/posix waits for a descriptor that a DSP program's
// request named.
#ifndef PLATFORM_POSIX_LIMITED_POLL_H
#define PLATFORM_POSIX_LIMITED_POLL_H

#include <cstdint>

#include <poll.h>

#include "platform/wait_limits.h"

namespace platform::posix {

// Waits until one of `entries` has an event, the time-out passes (kWaitForever:
// none), or the thread's cancel event or bound ends the wait. ready: at least
// one entry has events (poll's revents set); cut_short: cancelled or bound
// reached (errno EINTR); failed: errno set. A time-out of the caller's own gives
// ready with no revents.
WaitEnd limited_poll(pollfd* entries, nfds_t count, std::int32_t timeout_ms);

// The same for one descriptor and `events`.
WaitEnd limited_wait(int fd, short events);

}  // namespace platform::posix

#endif
