#include "hostcomm/receive_retry.h"

#include <algorithm>

#include "hostcomm/hostcomm_print.h"

namespace hostcomm {

void ReceiveRetry::after_pass(std::int32_t server, bool retry_wakeup, const PassOutcome& pass) {
  if (pass.messages_taken > 0) {
    // The signal after each message taken brings another pass anyway.
    if (retry_wakeup) note_taken_on_retry(server, pass.first_node_taken, pass.messages_taken);
    return;
  }
  if (!pass.receive_failed) return;  // no registered node: nothing can be waiting
  std::int32_t pause = kFirstRetryPauseMs;
  if (retry_wakeup) {
    std::lock_guard<std::mutex> guard(mutex_);
    pause = std::min(std::max(pause_ms_, kFirstRetryPauseMs) * kRetryPauseFactor, kLongestRetryPauseMs);
  }
  schedule(pause);
}

void ReceiveRetry::schedule(std::int32_t pause_ms) {
  const Clock::time_point due = Clock::now() + std::chrono::milliseconds(pause_ms);
  bool sooner = false;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    pause_ms_ = pause_ms;
    // A retry already due sooner stays; the timer only learns of an earlier one.
    if (!due_set_ || due < due_) {
      due_ = due;
      due_set_ = true;
      sooner = true;
    }
  }
  if (sooner) changed_.notify_one();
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

void ReceiveRetry::run(platform::EventHandle event) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopped_) {
    if (!due_set_) {
      changed_.wait(lock);
      continue;
    }
    if (Clock::now() < due_) {
      changed_.wait_until(lock, due_);
      continue;
    }
    due_set_ = false;
    lock.unlock();
    retry_signalled_.store(true);
    platform::event_signal(event);
    lock.lock();
  }
}

void ReceiveRetry::stop() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

}  // namespace hostcomm
