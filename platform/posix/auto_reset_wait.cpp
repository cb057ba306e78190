#include "platform/posix/auto_reset_wait.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <new>

namespace platform::posix {
namespace {

// How long a wait spins before it sleeps: while requests keep coming the next
// signal follows within microseconds; once they stop, the waiter sleeps soon.
constexpr auto kSpin = std::chrono::microseconds(50);
// The first rounds only pause; later ones give the processor to any thread
// that waits for it (often the very one that is about to signal).
constexpr int kPauseRounds = 100;
// The reading spinner reads the descriptor every few rounds: a read that races
// the signaller's write only slows the write down.
constexpr int kReadEvery = 4;

struct State {
  std::atomic<bool> active{false};
  std::atomic<std::uint32_t> pending{0};  // a signal for the spinners
  std::atomic<std::int32_t> spinners{0};
  std::atomic<bool> reader{false};  // one spinner at a time reads the descriptor
};

// States by descriptor number, made on first use and kept for the process's
// life, so that no waiter can find one freed. Numbers beyond the table have
// none: their events are the descriptor alone.
constexpr int kTracked = 4096;
std::atomic<State*> g_states[kTracked];

State* state_of(int fd) {
  if (fd < 0 || fd >= kTracked) return nullptr;
  State* state = g_states[fd].load(std::memory_order_acquire);
  return state != nullptr && state->active.load() ? state : nullptr;
}

// A signal left in the word by the last spinner goes to the descriptor.
void leave_spinning(State& state, int fd, bool taken_one, WaitResult* result) {
  bool last = state.spinners.fetch_sub(1) == 1;
  if (!taken_one) {
    if (state.pending.exchange(0) != 0) *result = WaitResult::signalled;
    return;
  }
  if (last && state.pending.exchange(0) != 0) eventfd_add_one(fd);
}

}  // namespace

void auto_reset_opened(int fd) {
  if (fd < 0 || fd >= kTracked) return;
  State* state = g_states[fd].load(std::memory_order_acquire);
  if (state == nullptr) {
    auto* fresh = new (std::nothrow) State;
    if (fresh == nullptr) return;  // the descriptor alone still works
    if (g_states[fd].compare_exchange_strong(state, fresh)) {
      state = fresh;
    } else {
      delete fresh;
    }
  }
  state->pending.store(0);
  state->active.store(true);
}

void auto_reset_closed(int fd) {
  if (fd < 0 || fd >= kTracked) return;
  State* state = g_states[fd].load(std::memory_order_acquire);
  if (state != nullptr) state->active.store(false);
}

bool auto_reset_signal(int fd) {
  State* state = state_of(fd);
  if (state != nullptr && state->spinners.load() > 0) {
    state->pending.store(1);
    // The spinners may all have left meanwhile; then nobody takes the word.
    if (state->spinners.load() > 0 || state->pending.exchange(0) == 0) return true;
  }
  return eventfd_add_one(fd);
}

WaitResult auto_reset_wait(int fd, bool forever, Clock::time_point deadline) {
  State* state = state_of(fd);
  if (state == nullptr) return eventfd_take_waiting(fd, forever, deadline);
  const Clock::time_point spin_end = std::min(Clock::now() + kSpin, forever ? Clock::time_point::max() : deadline);
  state->spinners.fetch_add(1);
  WaitResult result = WaitResult::timed_out;
  bool reading = false;
  for (int round = 0;; ++round) {
    if (state->pending.load() != 0 && state->pending.exchange(0) != 0) {
      result = WaitResult::signalled;
      break;
    }
    if (!reading) reading = !state->reader.load() && !state->reader.exchange(true);
    if (reading && round % kReadEvery == 0) {
      int taken = eventfd_take(fd);
      if (taken != 0) {
        result = taken > 0 ? WaitResult::signalled : WaitResult::failed;
        break;
      }
    }
    if (Clock::now() >= spin_end) break;
    if (round < kPauseRounds) {
      cpu_relax();
    } else {
      ::sched_yield();
    }
  }
  if (reading) state->reader.store(false);
  leave_spinning(*state, fd, result != WaitResult::timed_out, &result);
  if (result != WaitResult::timed_out) return result;
  if (!forever && Clock::now() >= deadline) return WaitResult::timed_out;
  return eventfd_take_waiting(fd, forever, deadline);
}

void auto_reset_clear(int fd) {
  State* state = state_of(fd);
  if (state != nullptr) state->pending.store(0);
  eventfd_take(fd);
}

}  // namespace platform::posix
