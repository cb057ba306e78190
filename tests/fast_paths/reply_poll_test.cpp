// How long a port polls for its reply: in full after a reply that a full poll
// would have found, shorter after each later one, never outside its bounds.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "sim/port/reply_poll.h"

namespace {

using qvsim::port::kLongestReplyPoll;
using qvsim::port::kShortestReplyPoll;
using qvsim::port::next_reply_poll;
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

}  // namespace
