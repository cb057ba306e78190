// Wake-ups after a failed receive. qvmanMessageReceive answers a failure as it
// answers an empty channel, and the wake-up that announced the message is spent
// by then; without a new signal the message would wait for the next message of
// some other node. So after a wake-up on which no node gave a message while some
// registered node's receive returned non-zero, a timer thread signals the server
// event again after a pause: 2 ms first, four times longer after each retry that
// again finds nothing, at most 200 ms. A node whose receives always fail (which
// looks the same as an idle node) costs at most five wake-ups a second.
#ifndef HOSTCOMM_RECEIVE_RETRY_H
#define HOSTCOMM_RECEIVE_RETRY_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/event.h"

namespace hostcomm {

inline constexpr std::int32_t kFirstRetryPauseMs = 2;
inline constexpr std::int32_t kRetryPauseFactor = 4;
inline constexpr std::int32_t kLongestRetryPauseMs = 200;
// At most one debug line a second says that a retry took a message.
inline constexpr std::int32_t kRetryLineIntervalMs = 1000;

// What one pass over the nodes met.
struct PassOutcome {
  std::int32_t messages_taken = 0;
  std::int32_t first_node_taken = -1;  // the node of the first message taken
  bool receive_failed = false;         // a registered node's receive returned non-zero
};

class ReceiveRetry {
 public:
  // Server threads, after each pass. `retry_wakeup` is take_retry_wakeup()'s
  // answer for the wake-up that led to the pass.
  void after_pass(std::int32_t server, bool retry_wakeup, const PassOutcome& pass);
  // True for the first wake-up after the timer's signal (coalesced signals make
  // this a good guess, not a certainty; it only steers the pause).
  bool take_retry_wakeup() { return retry_signalled_.exchange(false); }

  // The timer thread's body: signals `event` whenever a pause ends, until stop().
  void run(platform::EventHandle event);
  void stop();

 private:
  using Clock = std::chrono::steady_clock;

  void schedule(std::int32_t pause_ms);
  void note_taken_on_retry(std::int32_t server, std::int32_t node_number, std::int32_t count);

  // All below but retry_signalled_ guarded by mutex_.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool due_set_ = false;
  Clock::time_point due_{};
  std::int32_t pause_ms_ = 0;
  bool stopped_ = false;
  Clock::time_point last_line_{};
  std::int32_t taken_since_line_ = 0;

  std::atomic<bool> retry_signalled_{false};
};

}  // namespace hostcomm

#endif
