// How long a port polls for its reply: in full after a reply that a full poll
// would have found, shorter after each later one, never outside its bounds; on
// while the host serves the request, within a bound of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "sim/port/reply_poll.h"

namespace {

using qvsim::port::kLongestReplyPoll;
using qvsim::port::kLongestServedPoll;
using qvsim::port::kShortestReplyPoll;
using qvsim::port::next_reply_poll;
using qvsim::port::served_poll_left;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

TEST(ReplyPollTest, FullAfterAReplyThatAFullPollWouldHaveFoundShorterAfterLateOnes) {
  struct Case {
    microseconds poll;
    nanoseconds waited;
    microseconds next;
  };
  for (const Case& c : std::vector<Case>{
           {kLongestReplyPoll, microseconds(3), kLongestReplyPoll},
           {kLongestReplyPoll, kLongestReplyPoll, kLongestReplyPoll},
           {kLongestReplyPoll, kLongestReplyPoll + nanoseconds(1), microseconds(100)},
           {microseconds(100), milliseconds(1), kShortestReplyPoll},
           {kShortestReplyPoll, milliseconds(1), kShortestReplyPoll},
           // A short poll whose reply came after a sleep, but soon: polling again in full
           // would have found it.
           {kShortestReplyPoll, microseconds(120), kLongestReplyPoll},
           // The hint that the program's threads share may hold anything.
           {microseconds(0), milliseconds(5), kShortestReplyPoll},
           {microseconds(1000000), milliseconds(5), kLongestReplyPoll},
       }) {
    EXPECT_EQ(next_reply_poll(c.poll, c.waited), c.next) << c.poll.count() << " us, waited " << c.waited.count();
  }
}

TEST(ReplyPollTest, GoesOnOnlyWhileTheRequestIsServedAndThePollKeptItsProcessor) {
  using qvsim::port::PollEnd;
  struct Case {
    PollEnd end;
    nanoseconds left;
  };
  for (const Case& c : std::vector<Case>{
           {{kLongestReplyPoll, true, true, true}, kLongestServedPoll - kLongestReplyPoll},
           {{microseconds(50), true, true, true}, kLongestServedPoll - microseconds(50)},
           // Queued behind other requests, or on a crowded processor: the poll ends.
           {{kLongestReplyPoll, true, false, true}, nanoseconds(0)},
           {{kLongestReplyPoll, false, true, true}, nanoseconds(0)},
           // The last reply took longer than the longest such poll: a request that waits.
           {{kLongestReplyPoll, true, true, false}, nanoseconds(0)},
           // Never past its bound, however long the poll took.
           {{kLongestServedPoll, true, true, true}, nanoseconds(0)},
           {{milliseconds(5), true, true, true}, nanoseconds(0)},
       }) {
    EXPECT_EQ(served_poll_left(c.end), c.left) << c.end.elapsed.count() << " ns, kept turn " << c.end.kept_turn
                                               << ", served " << c.end.served << ", in time "
                                               << c.end.last_in_time;
  }
}

}  // namespace
