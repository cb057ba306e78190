// The eventfd operations that unnamed events are made of, and the per-thread
// code of the last failed event operation. Used by event.cpp and
// auto_reset_wait.cpp.
#ifndef PLATFORM_POSIX_EVENTFD_OPS_H
#define PLATFORM_POSIX_EVENTFD_OPS_H

#include <chrono>
#include <cstdint>

#include "platform/event.h"

namespace platform::posix {

using Clock = std::chrono::steady_clock;

// Records `error` as the thread's last event error; returns false.
bool event_failed(int error);
std::uint32_t last_event_error();

// Adds 1 to the counter (a full counter counts as signalled).
bool eventfd_add_one(int fd);
// Takes the whole counter without blocking: 1 taken, 0 nothing there, -1 error.
int eventfd_take(int fd);
// This thread's count of counters taken, and the value of the last one: how
// many signals it stood for.
std::uint32_t eventfd_takes();
std::uint64_t eventfd_last_value();
// The same, but a counter at zero is seen without the read: a poll that does
// not wait reads the counter without the lock that the signallers' writes take,
// so a waiter that looks again and again does not hold them up.
int eventfd_take_if_readable(int fd);
// Waits until the descriptor is readable: signalled, timed_out or failed.
WaitResult eventfd_poll(int fd, bool forever, Clock::time_point deadline);
// Waits until it takes the counter (several waiters may wake for one signal;
// only the one whose read takes it is released, the others wait on).
WaitResult eventfd_take_waiting(int fd, bool forever, Clock::time_point deadline);

void cpu_relax();

}  // namespace platform::posix

#endif
