// The retries after a wake-up that found nothing, on a clock of the test's own:
// their pace, the pace after traffic, and which waiting thread keeps the time.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "hostcomm/receive_retry.h"

namespace hostcomm_test {
namespace {

using hostcomm::PassOutcome;
using hostcomm::ReceiveRetry;
using hostcomm::RetryWatch;
using hostcomm::WakeUp;
using Clock = ReceiveRetry::Clock;
using std::chrono::milliseconds;
using std::chrono::microseconds;

constexpr PassOutcome kFoundNothing{0, -1, true};
constexpr PassOutcome kTookOne{1, 0, true};
constexpr PassOutcome kNoNodes{0, -1, false};

const Clock::time_point kStart = Clock::time_point{} + std::chrono::hours(1);

TEST(RetryPauseTest, QuickUntilSixtyFourRetriesFoundNothingThenOnceASecond) {
  struct Case {
    std::int32_t fruitless;
    std::int32_t pause_ms;
  };
  for (const Case& c : std::vector<Case>{
           {0, 2}, {1, 8}, {2, 32}, {3, 128}, {4, 200}, {5, 200}, {63, 200}, {64, 1000}, {1000, 1000}}) {
    EXPECT_EQ(hostcomm::retry_pause_ms(c.fruitless), c.pause_ms) << c.fruitless;
  }
}

TEST(RetryPauseTest, FiftyFailedReceivesAreRiddenOutWithinTenSeconds) {
  std::int64_t total_ms = 0;
  for (std::int32_t i = 0; i < 50; ++i) total_ms += hostcomm::retry_pause_ms(i);
  EXPECT_LE(total_ms, 10000);
}

// Runs the retries of one server thread alone from `now`: each wait ends at its
// limit and the pass finds nothing. The limits the waits were given.
std::vector<std::int32_t> run_retries(ReceiveRetry& retry, Clock::time_point now, int count) {
  std::vector<std::int32_t> limits;
  for (int i = 0; i < count; ++i) {
    RetryWatch watch = retry.begin_wait(now);
    limits.push_back(watch.timeout_ms);
    if (watch.timeout_ms < 0) break;
    now += milliseconds(watch.timeout_ms);
    EXPECT_EQ(retry.end_wait(watch, true, now), WakeUp::retry);
    retry.after_pass(1, WakeUp::retry, kFoundNothing, now);
  }
  return limits;
}

// What came before the wake-up that found nothing.
enum class Before { nothing, pass_that_took_one, pass_still_taking };

TEST(ReceiveRetryTest, WakeUpThatFindsNothingStartsRetriesAtAPaceSetByTheTrafficBeforeIt) {
  struct Case {
    const char* name;
    Before before;
    Clock::duration ago;  // when that pass ended
    PassOutcome pass;
    std::vector<std::int32_t> limits;
  };
  const std::vector<Case> cases{
      {"no traffic", Before::nothing, {}, kFoundNothing, {2, 8, 32, 128, 200, 200}},
      {"the echo of the last message", Before::pass_that_took_one, microseconds(100), kFoundNothing,
       {1000, 1000, 1000}},
      {"a pass that still takes messages", Before::pass_still_taking, {}, kFoundNothing, {1000}},
      {"traffic long ago", Before::pass_that_took_one, milliseconds(50), kFoundNothing, {2, 8, 32}},
      {"no node registered", Before::nothing, {}, kNoNodes, {-1}},
      {"a message taken", Before::nothing, {}, kTookOne, {-1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReceiveRetry retry;
    if (c.before == Before::pass_that_took_one) retry.after_pass(2, WakeUp::signalled, kTookOne, kStart - c.ago);
    if (c.before == Before::pass_still_taking) retry.message_taken();
    retry.after_pass(1, WakeUp::signalled, c.pass, kStart);
    EXPECT_EQ(run_retries(retry, kStart, static_cast<int>(c.limits.size())), c.limits);
  }
}

TEST(ReceiveRetryTest, MessageTakenWhileRetriesRunSlowsThemToTheIdlePace) {
  ReceiveRetry retry;
  retry.after_pass(1, WakeUp::signalled, kFoundNothing, kStart);
  EXPECT_EQ(run_retries(retry, kStart, 3), (std::vector<std::int32_t>{2, 8, 32}));
  // The fourth retry is due at 42 + 128 ms; a message is taken and served meanwhile.
  retry.after_pass(2, WakeUp::signalled, kTookOne, kStart + milliseconds(50));
  RetryWatch watch = retry.begin_wait(kStart + milliseconds(51));
  ASSERT_TRUE(watch.watching);
  EXPECT_EQ(watch.timeout_ms, 119);
  EXPECT_EQ(retry.end_wait(watch, true, kStart + milliseconds(170)), WakeUp::retry);
  retry.after_pass(1, WakeUp::retry, kFoundNothing, kStart + milliseconds(170));
  EXPECT_EQ(retry.begin_wait(kStart + milliseconds(170)).timeout_ms, 1000);
}

TEST(ReceiveRetryTest, SignalledWakeUpThatFindsNothingBringsTheQuickPaceBack) {
  ReceiveRetry retry;
  retry.after_pass(2, WakeUp::signalled, kTookOne, kStart);
  retry.after_pass(1, WakeUp::signalled, kFoundNothing, kStart);
  EXPECT_EQ(retry.begin_wait(kStart).timeout_ms, 1000);
  // Later a signal comes whose message the receive fails to take.
  retry.after_pass(2, WakeUp::signalled, kFoundNothing, kStart + milliseconds(100));
  EXPECT_EQ(run_retries(retry, kStart + milliseconds(100), 2), (std::vector<std::int32_t>{2, 8}));
}

TEST(ReceiveRetryTest, OneWaiterKeepsTheTimeAndAnotherTakesOverAnEarlierRetry) {
  ReceiveRetry retry;
  retry.after_pass(2, WakeUp::signalled, kTookOne, kStart);
  retry.after_pass(1, WakeUp::signalled, kFoundNothing, kStart);  // due in 1000 ms
  RetryWatch first = retry.begin_wait(kStart);
  EXPECT_TRUE(first.watching);
  EXPECT_EQ(first.timeout_ms, 1000);
  RetryWatch second = retry.begin_wait(kStart);
  EXPECT_FALSE(second.watching) << "two threads woken for one retry";
  EXPECT_EQ(second.timeout_ms, -1);

  // A third thread's wake-up finds nothing with no traffic just before: its
  // retry is due sooner, and it keeps that time itself.
  const Clock::time_point later = kStart + milliseconds(300);
  retry.after_pass(3, WakeUp::signalled, kFoundNothing, later);
  RetryWatch third = retry.begin_wait(later);
  EXPECT_TRUE(third.watching);
  EXPECT_EQ(third.timeout_ms, 2);
  EXPECT_EQ(retry.end_wait(third, true, later + milliseconds(2)), WakeUp::retry);
  retry.after_pass(3, WakeUp::retry, kFoundNothing, later + milliseconds(2));  // next due in 8 ms

  // The first watch ends at its own time, after the retry it kept was made.
  EXPECT_EQ(retry.end_wait(first, true, kStart + milliseconds(1000)), WakeUp::retry)
      << "the 8 ms retry is overdue by then";
  EXPECT_EQ(retry.end_wait(second, false, kStart + milliseconds(1000)), WakeUp::signalled);
}

TEST(ReceiveRetryTest, WatchWhoseRetryWasMadeMeanwhileMakesNoPass) {
  ReceiveRetry retry;
  retry.after_pass(1, WakeUp::signalled, kFoundNothing, kStart);  // due in 2 ms
  RetryWatch watch = retry.begin_wait(kStart);
  ASSERT_TRUE(watch.watching);
  // Another thread, woken by a signal when the time had come, makes the retry
  // and takes a message: no retry is due any more.
  EXPECT_EQ(retry.end_wait(RetryWatch{}, false, kStart + milliseconds(2)), WakeUp::retry);
  retry.after_pass(2, WakeUp::retry, kTookOne, kStart + milliseconds(2));
  EXPECT_EQ(retry.end_wait(watch, true, kStart + milliseconds(2)), WakeUp::moved);
  EXPECT_EQ(retry.begin_wait(kStart + milliseconds(3)).timeout_ms, -1);
}

}  // namespace
}  // namespace hostcomm_test
