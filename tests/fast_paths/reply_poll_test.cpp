// How long a port polls for its reply: it follows how its replies have come,
// and stays between its bounds whatever they do.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "sim/port/reply_poll.h"

namespace {

using qvsim::port::kLongestReplyPoll;
using qvsim::port::kShortestReplyPoll;
using qvsim::port::next_reply_poll;
using std::chrono::microseconds;

TEST(ReplyPollTest, GrowsWithRepliesFoundWhilePollingAndShrinksWithLateOnes) {
  struct Case {
    microseconds poll;
    bool found_polling;
    microseconds next;
  };
  for (const Case& c : std::vector<Case>{
           {kLongestReplyPoll, true, kLongestReplyPoll},
           {kLongestReplyPoll, false, microseconds(100)},
           {microseconds(100), false, kShortestReplyPoll},
           {kShortestReplyPoll, false, kShortestReplyPoll},
           {kShortestReplyPoll, true, microseconds(100)},
           {microseconds(100), true, kLongestReplyPoll},
           // A hint another thread of the program wrote may be anything.
           {microseconds(0), false, kShortestReplyPoll},
           {microseconds(0), true, kShortestReplyPoll},
           {microseconds(1000000), true, kLongestReplyPoll},
       }) {
    EXPECT_EQ(next_reply_poll(c.poll, c.found_polling), c.next) << c.poll.count() << " " << c.found_polling;
  }
}

}  // namespace
