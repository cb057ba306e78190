// Requests that are still in service when the host removes their node or shuts
// the layer down: nothing they use is released from under them, and what they
// kept is released when they end.
#include <gmock/gmock.h>

#include <atomic>
#include <optional>

#include "hostcomm/layer.h"
#include "test_support.h"

namespace hostcomm_test {
namespace {

using ShutdownTest = HostcommTest;

TEST_F(ShutdownTest, RemovalDuringARequestReleasesTheChannelAndHandsTheDspToItsThread) {
  start(1, 0);
  ASSERT_EQ(add_node(0), 1);
  requests_set_serve_handler([this](std::uint32_t, std::int32_t) { EXPECT_TRUE(gate_.pass()); });
  board_post(0, message_for(0x1000));
  ASSERT_TRUE(gate_.wait_held(1));

  QV1IF_remove_node_info(0);  // waits its bound, then leaves the DSP handle to the request
  EXPECT_EQ(output_lines(), std::vector<std::string>{format(
                                "hostcomm(%d):QV1IF_remove_node_info(node_number=0) *** REQUEST STILL IN "
                                "SERVICE after 2000 ms: DSP handle released when it ends *** ERROR \n",
                                kTestPid)});
  EXPECT_EQ(board_open_channels(), 0) << "the board can open a channel for its next session";
  EXPECT_EQ(board_open_dsps(), 1) << "the board's memory stays while the request may write it";
  output_reset();
  ASSERT_EQ(add_node(0), 1) << "a new session does not wait for the old request";
  EXPECT_EQ(board_open_channels(), 1);

  gate_.open();
  EXPECT_TRUE(eventually([] { return board_open_dsps() == 1; })) << "the old handle closed, the new one kept";
  EXPECT_EQ(board_reply_count(0), 0u) << "the old request is answered on no channel";
  board_post(0, message_for(0x1100));
  EXPECT_TRUE(board_wait_reply(0, kBoundMs)) << "the new registration is served";
  QV1IF_remove_node_info(0);
  EXPECT_TRUE(eventually([] { return board_open_channels() == 0 && board_open_dsps() == 0; }));
}

// Every server thread's pass visits every node while the host removes one and
// registers it again: a removal waits for the threads inside the node before
// the channel goes (the teardown's check counts any use of a released channel),
// and a message of one registration is never answered on a later one's channel.
TEST_F(ShutdownTest, RemovalsAmidEveryThreadsPassesWaitForTheVisitorsAndAnswerNoLaterChannel) {
  start(2, 0);
  ASSERT_EQ(add_node(0), 1);
  std::atomic<bool> flooding{true};
  // Node 0 keeps all four threads passing: each request brings the next.
  requests_set_serve_handler([&](std::uint32_t block, std::int32_t node_number) {
    if (node_number == 0 && flooding.load()) board_post(0, message_for(block));
  });
  for (std::uint32_t i = 0; i < 8; ++i) board_post(0, message_for(0x1000 + i * 0x10));

  constexpr std::uint32_t kRounds = 300;
  for (std::uint32_t round = 0; round < kRounds; ++round) {
    ASSERT_EQ(add_node(1), 1) << round;
    ASSERT_EQ(board_reply_count(1), 0u) << "round " << round << ": an earlier registration's reply";
    const std::uint32_t block = 0x8000 + round * 0x10;
    board_post(1, message_for(block));
    if (round % 2 == 0) {  // every other round removed while its message may be in service
      std::optional<QvmanMessage> reply = board_wait_reply(1, kBoundMs);
      ASSERT_TRUE(reply) << round;
      EXPECT_EQ(reply->word[0], block) << round;
    }
    QV1IF_remove_node_info(1);
  }
  flooding.store(false);
  settle(0);
  EXPECT_TRUE(eventually([] { return board_open_channels() == 1 && board_open_dsps() == 1; }));
  QV1IF_remove_node_info(0);
}

TEST_F(ShutdownTest, TermReleasesTheChannelsAndLeavesABusyThreadTheRest) {
  start(1, 0);
  ASSERT_EQ(add_node(0), 1);
  requests_set_serve_handler([this](std::uint32_t, std::int32_t) { EXPECT_TRUE(gate_.pass()); });
  board_post(0, message_for(0x1000));
  ASSERT_TRUE(gate_.wait_held(1));

  QV1IF_term();
  layer_up_ = false;
  EXPECT_EQ(output_lines(), std::vector<std::string>{format(
                                "hostcomm(%d):QV1IF_term() *** 1 SERVER(S) STILL IN SERVICE after 2000 ms *** "
                                "ERROR \n",
                                kTestPid)});
  EXPECT_EQ(gNodeData, nullptr);
  EXPECT_EQ(requests_reset_calls(), 1);
  EXPECT_EQ(events_open(), 1) << "the event stays while a thread may still signal it";
  EXPECT_EQ(board_open_channels(), 0) << "the board can open a channel after a new start";

  // The request ends: no reply (the library has stopped), the thread sees the
  // stop request, and the last reference releases the rest.
  gate_.open();
  EXPECT_TRUE(eventually([] { return events_open() == 0 && board_open_dsps() == 0; }));
  EXPECT_EQ(board_reply_count(0), 0u);

  // A new layer can start while nothing of the old one is left.
  start(1, 0);
  ASSERT_EQ(add_node(0), 1);
  board_post(0, message_for(0x1100));
  EXPECT_TRUE(board_wait_reply(0, kBoundMs));
  QV1IF_remove_node_info(0);
}

TEST_F(ShutdownTest, RemovalFromInsideTheNodesOwnRequestDoesNotWaitForItself) {
  start(1, 0);
  ASSERT_EQ(add_node(0), 1);
  requests_set_serve_handler([](std::uint32_t, std::int32_t node_number) {
    EXPECT_TRUE(QV1IF_wait_node_idle(node_number, kBoundMs)) << "its own request does not count";
    QV1IF_remove_node_info(node_number);
  });
  board_post(0, message_for(0x1000));
  ASSERT_TRUE(eventually([] { return requests_serve_calls() == 1; }));
  EXPECT_TRUE(eventually([] { return board_open_channels() == 0 && board_open_dsps() == 0; }));
  EXPECT_TRUE(output_lines().empty());
  EXPECT_EQ(board_reply_count(0), 0u);
}

}  // namespace
}  // namespace hostcomm_test
