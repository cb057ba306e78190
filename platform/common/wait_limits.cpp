/*
 * Applies the calling thread's limits, a time bound and a cancel event, to its sleeps.
 * limited_timeout picks the shorter time and notes which one decided, so that wait_limited_sleep
 * can tell a finished sleep from one cut short. SlicedWait spreads a single bound over many
 * pauses.
 */
#include "platform/wait_limits.h"

#include <chrono>
#include <thread>

namespace platform {
namespace {

thread_local WaitLimits t_limits;

}  // namespace

void set_thread_wait_limits(const WaitLimits& limits) { t_limits = limits; }

WaitLimits thread_wait_limits() { return t_limits; }

LimitedTimeout limited_timeout(std::int32_t timeout_ms, const WaitLimits& limits) {
  if (limits.bound_ms == kWaitForever) return {timeout_ms, false};
  // With a bound of 100, a request of 500 gives {100, true}; a request of 100 gives {100, false},
  // so a tie counts as the caller's own timeout.
  if (timeout_ms == kWaitForever || limits.bound_ms < timeout_ms) return {limits.bound_ms, true};
  return {timeout_ms, false};
}

WaitEnd wait_limited_sleep(std::int32_t timeout_ms) {
  const WaitLimits limits = thread_wait_limits();
  const LimitedTimeout wait = limited_timeout(timeout_ms, limits);
  if (limits.cancel == kInvalidEvent) {
    // Nothing can cut it short but the bound; a sleep without either never ends.
    if (wait.ms == kWaitForever) return WaitEnd::failed;
    std::this_thread::sleep_for(std::chrono::milliseconds(wait.ms));
    return wait.bound_decides ? WaitEnd::cut_short : WaitEnd::ready;
  }
  switch (event_wait(limits.cancel, true, wait.ms)) {
    case WaitResult::signalled: return WaitEnd::cut_short;
    case WaitResult::timed_out: return wait.bound_decides ? WaitEnd::cut_short : WaitEnd::ready;
    case WaitResult::failed: break;
  }
  return WaitEnd::failed;
}

namespace {

std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

SlicedWait::SlicedWait() {
  const std::int32_t bound = thread_wait_limits().bound_ms;
  // A fixed end is needed because wait_limited_sleep applies the full bound afresh to each slice;
  // -1 means no bound.
  bound_end_ms_ = bound == kWaitForever ? -1 : steady_ms() + bound;
}

WaitEnd SlicedWait::pause(std::int32_t slice_ms) {
  if (bound_end_ms_ >= 0) {
    const std::int64_t left = bound_end_ms_ - steady_ms();
    if (left <= 0) return WaitEnd::cut_short;
    // With 30 ms left, a slice of 50 becomes 30 and can still end as ready; the next pause then
    // finds no time left and reports cut_short.
    if (left < slice_ms) slice_ms = static_cast<std::int32_t>(left);
  }
  return wait_limited_sleep(slice_ms);
}

}  // namespace platform
