#include "hostcomm/receive_retry.h"

#include <algorithm>

#include "hostcomm/hostcomm_print.h"

namespace hostcomm {

std::int32_t retry_pause_ms(std::int32_t fruitless) {
  if (fruitless >= kRetriesBeforeIdlePause) return kIdleRetryPauseMs;
  std::int32_t pause = kFirstRetryPauseMs;
  for (std::int32_t i = 0; i < fruitless && pause < kLongestRetryPauseMs; ++i) pause *= kRetryPauseFactor;
  return std::min(pause, kLongestRetryPauseMs);
}

RetryWatch ReceiveRetry::begin_wait(Clock::time_point now, bool unless_busy) {
  RetryWatch watch;
  std::unique_lock<std::mutex> guard(mutex_, std::defer_lock);
  if (!unless_busy) {
    guard.lock();
  } else if (!guard.try_lock()) {
    return watch;
  }
  if (!due_set_) return watch;
  if (watched_ && watched_until_ <= due_) return watch;  // another waiter wakes in time
  watched_ = true;
  watched_until_ = due_;
  copy_for_fast_looks();
  watch.watching = true;
  watch.until = due_;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(due_ - now).count();
  watch.timeout_ms = static_cast<std::int32_t>(std::clamp<decltype(left)>(left, 0, kIdleRetryPauseMs));
  return watch;
}

WakeUp ReceiveRetry::end_wait(const RetryWatch& watch, bool timed_out, Clock::time_point now) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (watch.watching && watched_ && watched_until_ == watch.until) watched_ = false;
  WakeUp woken = timed_out ? WakeUp::moved : WakeUp::signalled;
  if (due_set_ && now >= due_) {
    due_set_ = false;
    woken = WakeUp::retry;
  }
  copy_for_fast_looks();
  return woken;
}

void ReceiveRetry::copy_for_fast_looks() {
  due_fast_.store(due_.time_since_epoch().count());
  watched_fast_.store(watched_ && watched_until_ <= due_);
  due_set_fast_.store(due_set_);
}

void ReceiveRetry::after_pass(std::int32_t server, WakeUp woken, const PassOutcome& pass,
                              Clock::time_point now) {
  if (pass.messages_taken > 0) {
    // The signal after each message taken brings another pass anyway.
    // Written only when they change much, so that busy passes do not take the
    // line from each other.
    if (taking_.load(std::memory_order_relaxed)) taking_.store(false, std::memory_order_relaxed);
    const Clock::rep ticks = now.time_since_epoch().count();
    if (ticks - last_taken_.load(std::memory_order_relaxed) >= kTakenRefresh.count()) {
      last_taken_.store(ticks, std::memory_order_relaxed);
    }
    if (woken == WakeUp::retry) note_taken_on_retry(server, pass.first_node_taken, pass.messages_taken);
    return;
  }
  if (!pass.receive_failed) return;  // no registered node: nothing can be waiting
  // A pass still taking messages, or one that ended just now, is traffic.
  const bool taking = taking_.load(std::memory_order_relaxed);
  const Clock::time_point last_taken{Clock::duration{last_taken_.load(std::memory_order_relaxed)}};
  const bool ever_taken = taking || last_taken.time_since_epoch().count() != 0;
  const bool just_after_traffic =
      taking || (ever_taken && now - last_taken < std::chrono::milliseconds(kTrafficEchoMs) + kTakenRefresh);
  // The echo of traffic schedules a retry a second away, and while traffic
  // flows one is always due at least as soon: nothing to change, and no lock
  // for the empty passes of busy server threads.
  if (woken != WakeUp::retry && just_after_traffic && due_set_fast_.load() &&
      due_fast_.load() <= (now + std::chrono::milliseconds(kIdleRetryPauseMs)).time_since_epoch().count()) {
    return;
  }
  std::lock_guard<std::mutex> guard(mutex_);
  std::int32_t fruitless = 0;
  if (woken == WakeUp::retry) {
    const bool traffic_since = taking || (ever_taken && last_taken > scheduled_);
    fruitless = traffic_since ? kRetriesBeforeIdlePause : std::min(fruitless_ + 1, kRetriesBeforeIdlePause);
  } else if (just_after_traffic) {
    fruitless = kRetriesBeforeIdlePause;
  }
  schedule(fruitless, now);
}

// Under mutex_. The thread that schedules waits next, and so takes the watch
// when its time is earlier than the watcher's.
void ReceiveRetry::schedule(std::int32_t fruitless, Clock::time_point now) {
  const Clock::time_point due = now + std::chrono::milliseconds(retry_pause_ms(fruitless));
  // A retry already due sooner stays, and so does a quicker pace.
  if (!due_set_ || due < due_) {
    due_ = due;
    due_set_ = true;
    copy_for_fast_looks();
    fruitless_ = fruitless;
    scheduled_ = now;
  } else {
    fruitless_ = std::min(fruitless_, fruitless);
  }
}

void ReceiveRetry::note_taken_on_retry(std::int32_t server, std::int32_t node_number, std::int32_t count) {
  if (!debug_output_enabled()) return;
  std::int32_t taken = 0;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    taken_since_line_ += count;
    const Clock::time_point now = Clock::now();
    if (last_line_ != Clock::time_point{} && now - last_line_ < std::chrono::milliseconds(kRetryLineIntervalMs)) {
      return;
    }
    last_line_ = now;
    taken = taken_since_line_;
    taken_since_line_ = 0;
  }
  hostcomm_debug_print(
      "hostcomm(%d):qv1if_serve(server=%d node#=%d): msg taken on a retry after a wake-up that found none "
      "(%d since the last such line)\n",
      pid(), server, node_number, taken);
}

}  // namespace hostcomm
