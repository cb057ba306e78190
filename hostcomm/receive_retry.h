// Passes after a failed receive. qvmanMessageReceive answers a failure as it
// answers an empty channel, and the wake-up that announced the message is spent
// by then; without another pass the message would wait for the next message of
// some other node. So after a wake-up on which no node gave a message while some
// registered node's receive returned non-zero, a retry falls due after a pause.
//
// A message left alone by a failed receive meets a wake-up that finds nothing
// with no traffic just before it: its retries come quickly, 2 ms first, four
// times longer after each retry that again finds nothing, at most 200 ms, and
// after 64 such retries (some 12 s; an idle node looks the same as a failing
// one) once a second. A wake-up that finds nothing just after traffic (while a
// pass takes messages or within kTrafficEchoMs of its end) is mostly the echo of the signal passed on after
// each message, or the signal of a message that a pass took before its own
// wake-up came, and every idle server ends its traffic with one: its retries,
// and all retries once a message has been taken since they were scheduled, come
// once a second. A message whose receive failed just after another was taken
// is so still served, a second a failure, and an idle server wakes once a
// second.
//
// No thread of its own keeps the time: one server thread, the watcher, sleeps on
// the server event only until the retry is due, and its wait's end is the retry.
// A retry so costs the idle server one wake-up. While the watcher serves, the
// next thread to wait takes the watch over; one that finds the retry overdue
// makes its pass at once.
#ifndef HOSTCOMM_RECEIVE_RETRY_H
#define HOSTCOMM_RECEIVE_RETRY_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace hostcomm {

inline constexpr std::int32_t kFirstRetryPauseMs = 2;
inline constexpr std::int32_t kRetryPauseFactor = 4;
inline constexpr std::int32_t kLongestRetryPauseMs = 200;
// Quick retries in a row that found nothing before the pause grows to
// kIdleRetryPauseMs: a message whose receive failed fifty times is still served
// within ten seconds.
inline constexpr std::int32_t kRetriesBeforeIdlePause = 64;
inline constexpr std::int32_t kIdleRetryPauseMs = 1000;
// How long after the end of a pass that took messages a wake-up that finds
// nothing counts as following traffic.
inline constexpr std::int32_t kTrafficEchoMs = 2;
// At most one debug line a second says that a retry took a message.
inline constexpr std::int32_t kRetryLineIntervalMs = 1000;

// The pause before the next retry once `fruitless` retries in a row have found
// nothing (0: the first retry after a signalled wake-up that found nothing).
std::int32_t retry_pause_ms(std::int32_t fruitless);

// How a server thread's wait ended, as the retries see it.
enum class WakeUp {
  signalled,
  retry,  // the retry's time had come: the pass is the retry
  moved,  // the watch ended but the retry it kept was made meanwhile: no pass
};

// What one pass over the nodes met.
struct PassOutcome {
  std::int32_t messages_taken = 0;
  std::int32_t first_node_taken = -1;  // the node of the first message taken
  bool receive_failed = false;         // a registered node's receive returned non-zero
  bool one_signal = false;             // set by the caller: the wait before took a single signal
  // Set by the caller: a pass that no signal came before (a poll); the signals
  // of the messages it finds bring waiters by themselves.
  bool signals_to_come = false;
  std::int32_t nodes_taken_from = 0;  // how many nodes gave messages
};

// A server thread's part in keeping the retry's time, from begin_wait to end_wait.
struct RetryWatch {
  bool watching = false;
  std::chrono::steady_clock::time_point until{};
  std::int32_t timeout_ms = -1;  // for the wait: -1 without a limit
};

class ReceiveRetry {
 public:
  using Clock = std::chrono::steady_clock;
  // The end of a pass that took messages is written at most this often (so it
  // may be this much early).
  static constexpr Clock::duration kTakenRefresh = std::chrono::microseconds(200);

  // Before a server thread waits on the event: the limit of its wait. The thread
  // becomes the watcher when a retry is due and no other waiter watches for a
  // time as early.
  // While traffic flows a retry is always due (the echo of the last message
  // schedules one) and a watcher keeps it: the other waits see that without
  // the lock, which every server thread would otherwise take on every wait.
  // A wait that finds the lock taken goes without the watch: every holder is a
  // server thread on its way to its own next wait, and takes the watch then if
  // it is still needed (the last to hold the lock always finds it free).
  RetryWatch begin_wait() {
    if (!due_set_fast_.load() || watched_fast_.load()) return RetryWatch{};
    return begin_wait(Clock::now(), true);
  }
  RetryWatch begin_wait(Clock::time_point now, bool unless_busy = false);
  // After that wait (`timed_out`: it ended at its limit): a retry when the
  // retry's time has come, so that the pass that follows is the retry (whether
  // the wait timed out or was signalled).
  WakeUp end_wait(const RetryWatch& watch, bool timed_out) {
    if (!watch.watching && !due_set_fast_.load()) return WakeUp::signalled;
    const Clock::time_point now = Clock::now();
    if (!watch.watching && now.time_since_epoch().count() < due_fast_.load()) {
      return timed_out ? WakeUp::moved : WakeUp::signalled;
    }
    return end_wait(watch, timed_out, now);
  }
  WakeUp end_wait(const RetryWatch& watch, bool timed_out, Clock::time_point now);
  // Server threads, when a visit takes its first message, before the signal is
  // passed on: one load while traffic flows.
  void message_taken() {
    if (!taking_.load(std::memory_order_relaxed)) taking_.store(true, std::memory_order_relaxed);
  }

  // Server threads, after each pass. `woken` is end_wait's answer for the
  // wake-up that led to the pass.
  void after_pass(std::int32_t server, WakeUp woken, const PassOutcome& pass,
                  Clock::time_point now = Clock::now());

 private:
  void schedule(std::int32_t fruitless, Clock::time_point now);
  void note_taken_on_retry(std::int32_t server, std::int32_t node_number, std::int32_t count);

  // All below but the copies for fast looks and the hints guarded by mutex_.
  std::mutex mutex_;
  bool due_set_ = false;
  Clock::time_point due_{};
  std::int32_t fruitless_ = 0;  // retries in a row that found nothing
  Clock::time_point scheduled_{};  // when due_ was set
  bool watched_ = false;
  Clock::time_point watched_until_{};
  Clock::time_point last_line_{};
  std::int32_t taken_since_line_ = 0;

  // Copies for the looks without the lock: due_set_, due_ in Clock's ticks, and
  // whether a watcher wakes by due_ (watched_ and watched_until_ <= due_). A
  // stale copy only sends a thread to the lock, or leaves the retry to the
  // watcher or to the thread that has just scheduled it, which waits next.
  std::atomic<bool> due_set_fast_{false};
  std::atomic<Clock::rep> due_fast_{0};
  std::atomic<bool> watched_fast_{false};
  void copy_for_fast_looks();  // under mutex_
  // A pass is taking messages (set by message_taken, cleared by that pass's end,
  // or another's), and when the last pass that took any ended, in Clock's ticks
  // (0: never). Both are hints: relaxed.
  alignas(64) std::atomic<bool> taking_{false};
  std::atomic<Clock::rep> last_taken_{0};
};

}  // namespace hostcomm

#endif
