// Auto-reset events whose waiters spin before they sleep: a signal from this
// process may be handed to a spinning waiter in memory, so what must still hold
// is what the event promises: one signal releases one waiter, signals that meet
// no waiter count as one and stay visible on the descriptor, and a waiter that
// has gone to sleep is woken by a signal from anywhere. (Windows' events are the
// event objects themselves; the same promises hold of them.)
#if defined(_WIN32)
#include <windows.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/event.h"

namespace {

using platform::EventHandle;
using platform::WaitResult;

// Long past any spin: the waiters are asleep by then.
constexpr auto kAsleep = std::chrono::milliseconds(30);

class AutoReset : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(event_, platform::kInvalidEvent); }
  void TearDown() override { platform::event_close(event_); }
  EventHandle event_ = platform::event_create(false);
};

// Ping-pong over two events: every signal must release exactly the one wait
// that is due, whether it finds the waiter spinning or asleep.
TEST_F(AutoReset, EverySignalReleasesOneWaitAcrossManyHandOffs) {
  EventHandle back = platform::event_create(false);
  constexpr int kRounds = 3000;
  std::atomic<int> failures{0};
  std::thread peer([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (platform::event_wait(event_, false, 5000) != WaitResult::signalled) ++failures;
      platform::event_signal(back);
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    platform::event_signal(event_);
    if (platform::event_wait(back, false, 5000) != WaitResult::signalled) ++failures;
    if (i % 500 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));  // some find it asleep
  }
  peer.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(platform::event_wait(event_, false, 0), WaitResult::timed_out);
  EXPECT_EQ(platform::event_wait(back, false, 0), WaitResult::timed_out);
  platform::event_close(back);
}

// Waiters that spin, then one signal each from this process: as many releases
// as signals, never more, also when the spinners leave for sleep in between.
TEST_F(AutoReset, SignalsGivenToSpinnersAreNeitherLostNorDoubled) {
  constexpr int kWaiters = 4;
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      if (platform::event_wait(event_, false, 2000) == WaitResult::signalled) ++released;
    });
  }
  ASSERT_TRUE(platform::event_signal(event_));
  ASSERT_TRUE(platform::event_signal(event_));
  std::this_thread::sleep_for(kAsleep);
  ASSERT_TRUE(platform::event_signal(event_));
  for (auto& w : waiters) w.join();
  // Two quick signals may meet only one waiter and count as one.
  EXPECT_GE(released.load(), 2);
  EXPECT_LE(released.load(), 3);
  EXPECT_EQ(platform::event_wait(event_, false, 0), WaitResult::timed_out);
}

TEST_F(AutoReset, OneSignalWakesOneOfSeveralSleepers) {
  constexpr int kWaiters = 3;
  std::atomic<int> released{0}, timed_out{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      WaitResult r = platform::event_wait(event_, false, 400);
      if (r == WaitResult::signalled) ++released;
      if (r == WaitResult::timed_out) ++timed_out;
    });
  }
  std::this_thread::sleep_for(kAsleep);
  ASSERT_TRUE(platform::event_signal(event_));
  for (auto& w : waiters) w.join();
  EXPECT_EQ(released.load(), 1);
  EXPECT_EQ(timed_out.load(), kWaiters - 1);
}

// The DSP manager and host programs signal with write(2) (Windows: SetEvent).
TEST_F(AutoReset, SleeperIsWokenByAWriteToTheDescriptor) {
  std::atomic<int> result{-1};
  std::thread waiter([&] { result = static_cast<int>(platform::event_wait(event_, false, platform::kWaitForever)); });
  std::this_thread::sleep_for(kAsleep);
#if defined(_WIN32)
  ASSERT_TRUE(::SetEvent(reinterpret_cast<HANDLE>(event_)));
#else
  const std::uint64_t one = 1;
  ASSERT_EQ(::write(static_cast<int>(event_), &one, sizeof one), static_cast<ssize_t>(sizeof one));
#endif
  waiter.join();
  EXPECT_EQ(result.load(), static_cast<int>(WaitResult::signalled));
}

// A signal that meets no waiter is kept on the descriptor, where poll(2) sees it
// (on Windows in the event object, where another's wait takes it).
TEST_F(AutoReset, SignalWithoutWaiterIsVisibleOnTheDescriptor) {
  // A waiter came and went first, so that the event has met spinners before.
  EXPECT_EQ(platform::event_wait(event_, false, 1), WaitResult::timed_out);
  ASSERT_TRUE(platform::event_signal(event_));
#if defined(_WIN32)
  EXPECT_EQ(::WaitForSingleObject(reinterpret_cast<HANDLE>(event_), 0), WAIT_OBJECT_0);
  ASSERT_TRUE(platform::event_signal(event_));
#else
  pollfd pfd{static_cast<int>(event_), POLLIN, 0};
  EXPECT_EQ(::poll(&pfd, 1, 0), 1);
#endif
  EXPECT_EQ(platform::event_wait(event_, false, 0), WaitResult::signalled);
  EXPECT_EQ(platform::event_wait(event_, false, 0), WaitResult::timed_out);
}

// A wait that sleeps at once beside waits that spin first: each signal still
// releases one of them, whichever kind, and none is lost to the other kind.
TEST_F(AutoReset, WaitsWithoutSpinAndSpinningWaitsShareTheSignals) {
  constexpr int kEachKind = 2;
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2 * kEachKind; ++i) {
    waiters.emplace_back([&, spin = i % 2 == 0] {
      const WaitResult r = spin ? platform::event_wait(event_, false, 5000)
                                : platform::event_wait_without_spin(event_, 5000);
      if (r == WaitResult::signalled) ++released;
    });
  }
  for (int i = 0; i < 2 * kEachKind; ++i) {
    ASSERT_TRUE(platform::event_signal(event_));
    // Each signal is taken before the next, so that none count as one.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (released.load() <= i && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  }
  for (auto& w : waiters) w.join();
  EXPECT_EQ(released.load(), 2 * kEachKind);
  EXPECT_EQ(platform::event_wait_without_spin(event_, 0), WaitResult::timed_out);
}

// Whether a wait took one signal or several that came together, where the
// event counts them (Linux); an event object that keeps no count never says
// "one" (Windows).
TEST_F(AutoReset, AWaitTellsWhetherItTookASingleSignal) {
#if defined(_WIN32)
  constexpr bool kCounted = false;
#else
  constexpr bool kCounted = true;
#endif
  const struct {
    int signals;
    bool one;
  } cases[] = {{1, kCounted}, {2, false}, {3, false}, {1, kCounted}};
  for (const auto& c : cases) {
    for (int i = 0; i < c.signals; ++i) ASSERT_TRUE(platform::event_signal(event_));
    ASSERT_EQ(platform::event_wait(event_, false, 1000), WaitResult::signalled);
    EXPECT_EQ(platform::event_wait_took_one(), c.one) << c.signals << " signals";
  }
  EXPECT_EQ(platform::event_wait(event_, false, 0), WaitResult::timed_out);
  EXPECT_FALSE(platform::event_wait_took_one());  // a wait that timed out took none
}

TEST_F(AutoReset, WaitWithoutSpinTakesASignalGivenBeforeAndTimesOutAfter) {
  ASSERT_TRUE(platform::event_signal(event_));
  EXPECT_EQ(platform::event_wait_without_spin(event_, 0), WaitResult::signalled);
  EXPECT_EQ(platform::event_wait_without_spin(event_, 20), WaitResult::timed_out);
}

// A number closed and opened again is a new event: nothing of the old one's
// in-process state carries over, and a manual-reset one is waited on as such.
TEST(ReopenedEvent, StartsFreshWhateverItWasBefore) {
  EventHandle first = platform::event_create(false);
  ASSERT_TRUE(platform::event_signal(first));
  platform::event_close(first);
  EventHandle manual = platform::event_create(true);
  ASSERT_NE(manual, platform::kInvalidEvent);
  EXPECT_EQ(platform::event_wait(manual, true, 0), WaitResult::timed_out);
  ASSERT_TRUE(platform::event_signal(manual));
  EXPECT_EQ(platform::event_wait(manual, true, 0), WaitResult::signalled);
  EXPECT_EQ(platform::event_wait(manual, true, 0), WaitResult::signalled);  // not consumed
  platform::event_close(manual);
  EventHandle again = platform::event_create(false);
  EXPECT_EQ(platform::event_wait(again, false, 0), WaitResult::timed_out);
  platform::event_close(again);
}

}  // namespace
