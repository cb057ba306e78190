#include "platform/posix/auto_reset_wait.h"

#include <sched.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>

namespace platform::posix {
namespace {

// How long a wait spins after the last signal of the event (its own or one that
// another waiter took) before it sleeps: while requests keep coming the next
// signal follows within microseconds; once they stop, every waiter sleeps soon.
// A waiter that slept while the others worked would make every signal a
// wake-up in the kernel for the signaller.
constexpr auto kSpin = std::chrono::microseconds(50);
// The first rounds only pause; later ones give the processor to any thread
// that waits for it (often the very one that is about to signal).
constexpr int kPauseRounds = 100;
// Spinners read the descriptor every few rounds, one at a time: reads that race
// the signaller's write only slow the write down.
constexpr int kReadEvery = 4;

struct State {
  std::atomic<bool> active{false};
  std::atomic<std::uint32_t> generation{0};  // one per opening of the descriptor number
  std::atomic<std::uint32_t> pending{0};  // a signal for the spinners
  std::atomic<std::uint32_t> taken{0};    // signals taken so far, by anyone
  std::atomic<std::int32_t> spinners{0};
  std::atomic<bool> reader{false};  // a spinner is reading the descriptor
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

// Sleepers wait in epoll_wait on an epoll set of their own that holds the
// descriptor with EPOLLEXCLUSIVE: a signal wakes one of them, not all (poll(2)
// would wake every sleeper, and all but one would go back to sleep). Every
// signal's write visits each set that holds the descriptor, under that set's
// lock, so the set of a thread that takes signals while it spins (traffic
// flows) lets it go at the thread's next wait and takes it back when the thread
// sleeps again. A thread that woke from its sleep and took nothing more keeps it:
// a set that is added again goes to the end of the descriptor's queue, and the
// kernel wakes the first sleeper in it, so re-adding on every sleep would make an
// idle library wake its threads in turn, each from the longest sleep and on a
// cold processor, instead of the same one each time.
class SleepSet {
 public:
  ~SleepSet() {
    if (epoll_fd_ >= 0) ::close(epoll_fd_);
  }
  // Puts this opening of `fd` in the thread's set (made on first use), and only
  // it; false when that cannot be done. (A closed descriptor leaves the sets by
  // itself; its number opened again is another opening.)
  bool arm(int fd, std::uint32_t generation) {
    if (armed_fd_ == fd && armed_generation_ == generation) return true;
    if (armed_fd_ >= 0) disarm();
    if (epoll_fd_ < 0) epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd_ < 0) return false;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLEXCLUSIVE;
    event.data.fd = fd;
    // EEXIST: a removal that failed left it in.
    if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event) != 0 && errno != EEXIST) return false;
    armed_fd_ = fd;
    armed_generation_ = generation;
    return true;
  }
  void disarm() {
    if (armed_fd_ < 0) return;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, armed_fd_, nullptr);
    armed_fd_ = -1;
  }
  int set() const { return epoll_fd_; }

 private:
  int epoll_fd_ = -1;
  int armed_fd_ = -1;
  std::uint32_t armed_generation_ = 0;
};

thread_local SleepSet t_sleep_set;
thread_local bool t_took_while_spinning = false;

int remaining_ms(bool forever, Clock::time_point deadline) {
  if (forever) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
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

// Sleeps until the descriptor is readable: signalled when this thread takes
// the counter; timed_out when it woke to find it taken by another (the caller
// spins again: while signals flow a waiter stays awake, because every signal
// would wake a sleeper in vain).
WaitResult sleep_once(const State& state, int fd, bool forever, Clock::time_point deadline) {
  // Added before the look below: a signal after it wakes the set.
  if (!t_sleep_set.arm(fd, state.generation.load())) return eventfd_take_waiting(fd, forever, deadline);
  const int set = t_sleep_set.set();
  for (;;) {
    int taken = eventfd_take(fd);
    if (taken > 0) return WaitResult::signalled;
    if (taken < 0) return WaitResult::failed;
    epoll_event event{};
    int n = ::epoll_wait(set, &event, 1, remaining_ms(forever, deadline));
    if (n > 0) {
      taken = eventfd_take(fd);
      if (taken == 0) return WaitResult::timed_out;
      return taken > 0 ? WaitResult::signalled : WaitResult::failed;
    }
    if (n == 0) return WaitResult::timed_out;
    if (errno != EINTR) {
      event_failed(errno);
      return WaitResult::failed;
    }
  }
}

// Spins until a signal comes or no signal has been taken by anyone for kSpin.
WaitResult spin_once(State& state, int fd, Clock::time_point limit) {
  Clock::time_point spin_end = std::min(Clock::now() + kSpin, limit);
  std::uint32_t seen = state.taken.load(std::memory_order_relaxed);
  state.spinners.fetch_add(1);
  WaitResult result = WaitResult::timed_out;
  for (int round = 0;; ++round) {
    if (state.pending.load() != 0 && state.pending.exchange(0) != 0) {
      result = WaitResult::signalled;
      break;
    }
    // One read at a time, by whichever spinner comes first: a spinner that
    // kept the turn could be off its processor when the signal comes.
    if (round % kReadEvery == 0 && !state.reader.load() && !state.reader.exchange(true)) {
      int taken = eventfd_take_if_readable(fd);
      state.reader.store(false);
      if (taken != 0) {
        result = taken > 0 ? WaitResult::signalled : WaitResult::failed;
        break;
      }
    }
    const Clock::time_point now = Clock::now();
    const std::uint32_t activity = state.taken.load(std::memory_order_relaxed);
    if (activity != seen) {
      seen = activity;
      spin_end = std::min(now + kSpin, limit);
    }
    if (now >= spin_end) break;
    if (round < kPauseRounds) {
      cpu_relax();
    } else {
      ::sched_yield();
    }
  }
  leave_spinning(state, fd, result != WaitResult::timed_out, &result);
  return result;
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
  state->generation.fetch_add(1);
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

namespace {

thread_local bool t_took_one = false;

// Notes whether a signalled wait took a single signal from the descriptor.
WaitResult noted(WaitResult result, std::uint32_t takes_before) {
  if (result == WaitResult::signalled) t_took_one = eventfd_takes() != takes_before && eventfd_last_value() == 1;
  return result;
}

}  // namespace

bool auto_reset_took_one() { return t_took_one; }

WaitResult auto_reset_wait(int fd, bool forever, Clock::time_point deadline, bool spin) {
  const std::uint32_t takes_before = eventfd_takes();
  t_took_one = false;
  State* state = state_of(fd);
  if (state == nullptr) return noted(eventfd_take_waiting(fd, forever, deadline), takes_before);
  const Clock::time_point limit = forever ? Clock::time_point::max() : deadline;
  if (t_took_while_spinning) t_sleep_set.disarm();
  t_took_while_spinning = false;
  for (;;) {
    WaitResult result = spin ? spin_once(*state, fd, limit) : WaitResult::timed_out;
    if (result == WaitResult::signalled) t_took_while_spinning = true;
    // Without a spin the descriptor is read at least once, even past the deadline.
    if (result == WaitResult::timed_out && (!spin || forever || Clock::now() < deadline)) {
      result = sleep_once(*state, fd, forever, deadline);
    }
    if (result == WaitResult::signalled) state->taken.fetch_add(1, std::memory_order_relaxed);
    if (result != WaitResult::timed_out || (!forever && Clock::now() >= deadline)) return noted(result, takes_before);
  }
}

void auto_reset_clear(int fd) {
  State* state = state_of(fd);
  if (state != nullptr) state->pending.store(0);
  eventfd_take(fd);
}

}  // namespace platform::posix
