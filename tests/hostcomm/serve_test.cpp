// The server threads: a served block and its reply, the in-service mark, the pass
// over the nodes, reply retries, and messages that are not served.
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "hostcomm/hostcomm_print.h"
#include "hostcomm/layer.h"
#include "platform/event.h"
#include "test_support.h"

namespace hostcomm_test {
namespace {

using ServeTest = HostcommTest;

void expect_same(const QvmanMessage& a, const QvmanMessage& b) {
  for (int i = 0; i < 6; ++i) EXPECT_EQ(a.word[i], b.word[i]) << "word " << i;
}

std::string node_line(int server, int node_number, const char* text) {
  const NodeData& node = gNodeData[node_number];
  return format("hostcomm(%d):qv1if_serve(server=%d node#=%d gNodeData=0x%s dsp_number=%d "
                "hostcall_channel=0x%s): %s\n",
                kTestPid, server, node_number, hex(&node).c_str(), node.dsp_number.load(),
                hex(node.hostcall_channel.load()).c_str(), text);
}

// The block address goes to the request service as the message carries it, in
// the DSP's byte order; the reply is the message itself.
class ServedBlockTest : public HostcommTest, public ::testing::WithParamInterface<std::int32_t> {};

TEST_P(ServedBlockTest, BlockIsServedAndTheMessageComesBack) {
  const std::int32_t endianness = GetParam();
  const std::uint32_t block = endianness == 1 ? 0x00001040u : 0x40100000u;
  start(2, 1, endianness);
  ASSERT_EQ(add_node(1), 1);
  std::vector<std::uint32_t> seen;
  std::mutex seen_mutex;
  requests_set_serve_handler([&](std::uint32_t address, std::int32_t node_number) {
    std::lock_guard<std::mutex> guard(seen_mutex);
    seen.push_back(address);
    EXPECT_EQ(node_number, 1);
    EXPECT_EQ(requests_block_state(address), 2u) << "marked before it is served";
  });

  QvmanMessage sent = message_for(block);
  board_post(1, sent);
  std::optional<QvmanMessage> reply = board_wait_reply(1, kBoundMs);
  ASSERT_TRUE(reply);
  expect_same(*reply, sent);
  EXPECT_EQ(requests_same_byte_order(), endianness == 1);
  EXPECT_EQ(requests_block_state(block), 1u);
  {
    std::lock_guard<std::mutex> guard(seen_mutex);
    EXPECT_EQ(seen, std::vector<std::uint32_t>{block});
  }
  EXPECT_EQ(lines_with("received msg").size(), 1u);
  settle(1);
  QV1IF_remove_node_info(1);
}

INSTANTIATE_TEST_SUITE_P(BothByteOrders, ServedBlockTest, ::testing::Values(1, 0));

TEST_F(ServeTest, DspSeesTheInServiceMarkWhileTheRequestBlocks) {
  start(1);
  ASSERT_EQ(add_node(0), 1);
  requests_set_serve_handler([this](std::uint32_t, std::int32_t) { EXPECT_TRUE(gate_.pass()); });
  board_post(0, message_for(0x3000));
  ASSERT_TRUE(gate_.wait_held(1));
  EXPECT_EQ(requests_block_state(0x3000), 2u);
  EXPECT_EQ(board_reply_count(0), 0u);
  EXPECT_FALSE(QV1IF_wait_node_idle(0, 20)) << "the blocked request is in flight";

  gate_.open();
  EXPECT_TRUE(board_wait_reply(0, kBoundMs));
  EXPECT_EQ(requests_block_state(0x3000), 1u);
  EXPECT_TRUE(QV1IF_wait_node_idle(0, kBoundMs));
  QV1IF_remove_node_info(0);
}

// The thread woken by the first receipt takes the second message of the same
// node while the first request still blocks.
TEST_F(ServeTest, BlockedRequestDoesNotHoldBackTheNextMessage) {
  start(1, 0);
  ASSERT_EQ(add_node(0), 1);
  requests_set_serve_handler([this](std::uint32_t block, std::int32_t) {
    if (block == 0x1000) {
      EXPECT_TRUE(gate_.pass());
    }
  });
  board_post_all(0, {message_for(0x1000), message_for(0x1100)});
  std::optional<QvmanMessage> first = board_wait_reply(0, kBoundMs);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->word[0], 0x1100u);
  EXPECT_TRUE(gate_.wait_held(1));

  gate_.open();
  std::optional<QvmanMessage> second = board_wait_reply(0, kBoundMs);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->word[0], 0x1000u);
  settle(0);
  QV1IF_remove_node_info(0);
}

TEST_F(ServeTest, FourRequestsOfOneNodeAreInServiceAtOnce) {
  start(1, 0);
  ASSERT_EQ(add_node(0), 1);
  requests_set_serve_handler([this](std::uint32_t, std::int32_t) { EXPECT_TRUE(gate_.pass()); });
  board_post_all(0, {message_for(0x1000), message_for(0x1100), message_for(0x1200),
                     message_for(0x1300), message_for(0x1400)});
  ASSERT_TRUE(gate_.wait_held(4));
  EXPECT_EQ(requests_serve_calls(), 4);  // the fifth waits for a free thread
  gate_.open();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(board_wait_reply(0, kBoundMs)) << i;
  settle(0);
  QV1IF_remove_node_info(0);
}

TEST_F(ServeTest, FailedSendsAreRetriedAtMostThreeTimes) {
  struct Case {
    int failures;
    std::vector<long> delays;  // of the retry lines
    bool replied;
  };
  for (Case c : {Case{0, {}, true}, Case{1, {5}, true}, Case{2, {5, 25}, true}, Case{3, {5, 25, 125}, false},
                 Case{5, {5, 25, 125}, false}}) {
    SCOPED_TRACE(c.failures);
    start(1);
    ASSERT_EQ(add_node(0), 1);
    board_fail_sends(c.failures, 0x6b);
    output_reset();
    board_post(0, message_for(0x1000));
    ASSERT_TRUE(eventually([] { return requests_serve_calls() == 1; }));
    settle(0);

    std::vector<std::string> lines = lines_with("qvmanMessageSend() error");
    ASSERT_EQ(lines.size(), c.delays.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_NE(lines[i].find(format("): qvmanMessageSend() error 0x6b; waiting %ld ms for retry\n", c.delays[i])),
                std::string::npos)
          << lines[i];
      EXPECT_EQ(lines[i].rfind(format("hostcomm(%d):qv1if_serve(server=", kTestPid), 0), 0u);
    }
    EXPECT_EQ(board_reply_count(0), c.replied ? 1u : 0u);

    // The thread goes on: the next message is answered.
    board_fail_sends(0, 0);
    board_post(0, message_for(0x1100));
    std::optional<QvmanMessage> reply = board_wait_reply(0, kBoundMs);
    if (c.replied) {
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->word[0], 0x1000u);
      reply = board_wait_reply(0, kBoundMs);
    }
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->word[0], 0x1100u);
    QV1IF_remove_node_info(0);
    QV1IF_term();
    layer_up_ = false;
    requests_reset();
  }
}

// A failed receive spends the wake-up of its message; the retries after the
// wake-up that found nothing take it without a new signal.
TEST_F(ServeTest, MessageWhoseReceivesFailIsTakenByTheRetries) {
  for (int failures : {1, 5}) {
    SCOPED_TRACE(failures);
    start(1);
    ASSERT_EQ(add_node(0), 1);
    board_fail_receives(failures);
    output_reset();
    board_post(0, message_for(0x1000));
    std::optional<QvmanMessage> reply = board_wait_reply(0, kBoundMs);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->word[0], 0x1000u);
    EXPECT_EQ(requests_serve_calls(), 1);
    // One failure may fall to a retry made just before the message's own signal,
    // which then takes it; more than one can only be ridden out by retries. The
    // line follows the pass, which sends the reply first.
    if (failures > 1) {
      ASSERT_TRUE(output_wait_for("msg taken on a retry", kBoundMs));
      std::vector<std::string> retry_lines = lines_with("msg taken on a retry");
      ASSERT_EQ(retry_lines.size(), 1u);
      EXPECT_EQ(retry_lines[0].rfind(format("hostcomm(%d):qv1if_serve(server=", kTestPid), 0), 0u);
      EXPECT_NE(retry_lines[0].find(" node#=0): msg taken on a retry after a wake-up that found none (1 since "
                                    "the last such line)\n"),
                std::string::npos)
          << retry_lines[0];
    }
    settle(0);
    QV1IF_remove_node_info(0);
    QV1IF_term();
    layer_up_ = false;
    requests_reset();
  }
}

// Just after traffic a wake-up that finds nothing is mostly the echo of the
// signal passed on after a message, and its retries come at the idle pace;
// a message whose receives fail then is still taken by them.
TEST_F(ServeTest, MessageWhoseReceivesFailJustAfterAnotherWasServedIsTakenByTheRetries) {
  start(2, 0);
  ASSERT_EQ(add_node(0), 1);
  ASSERT_EQ(add_node(1), 1);
  board_post(0, message_for(0x1000));
  ASSERT_TRUE(board_wait_reply(0, kBoundMs));
  board_fail_receives(2);
  board_post(1, message_for(0x1040));
  std::optional<QvmanMessage> reply = board_wait_reply(1, kBoundMs);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->word[0], 0x1040u);
  EXPECT_EQ(requests_serve_calls(), 2);
  settle(0);
  settle(1);
  QV1IF_remove_node_info(0);
  QV1IF_remove_node_info(1);
}

// A node whose receives always fail looks like an idle one: after the first
// quick retries it costs at most five receives a second.
TEST_F(ServeTest, NodeWhoseReceivesAlwaysFailCostsAFewWakeUpsASecond) {
  start(1, 0);
  ASSERT_EQ(add_node(0), 1);
  board_fail_receives(-1);
  board_post(0, message_for(0x1000));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // past the quick retries (2 + 8 + 32 + 128 ms)
  const int before = board_receive_calls(0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const int in_a_second = board_receive_calls(0) - before;
  EXPECT_GE(in_a_second, 1) << "the node is no longer tried";
  EXPECT_LE(in_a_second, 6);
  board_fail_receives(0);
  ASSERT_TRUE(board_wait_reply(0, kBoundMs)) << "served once receives work again";
  settle(0);
  QV1IF_remove_node_info(0);
}

TEST_F(ServeTest, RefusedBlockIsNotServedButAnswered) {
  start(1, 0);
  ASSERT_EQ(add_node(0), 1);
  requests_refuse_block(0xFFFFFFF0u);
  board_post(0, message_for(0xFFFFFFF0u));
  std::optional<QvmanMessage> reply = board_wait_reply(0, kBoundMs);
  ASSERT_TRUE(reply);
  expect_same(*reply, message_for(0xFFFFFFF0u));
  EXPECT_EQ(requests_serve_calls(), 0);
  std::vector<std::string> lines = output_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::MatchesRegex(format(
                            "hostcomm\\(%d\\):qv1if_serve\\(server=" HOSTCOMM_SERVER_NUMBER_RE " node#=0\\): block 0xfffffff0 outside "
                            "the node's window \\*\\*\\* ERROR \n",
                            kTestPid)));
  QV1IF_remove_node_info(0);
}

// A message still queued when the node's program exits is not served: its
// registration is gone, and no reply goes out.
TEST_F(ServeTest, MessageForANodeNoLongerValidIsDropped) {
  start(1);
  ASSERT_EQ(add_node(0), 1);
  requests_set_serve_handler([](std::uint32_t block, std::int32_t node_number) {
    if (block != 0x2000) return;
    requests_remove_node(node_number);  // the exit request
    board_post(0, message_for(0x2100));     // sent after it
  });
  board_post(0, message_for(0x2000));
  ASSERT_TRUE(output_wait_for("msg for invalid node dropped", kBoundMs));
  settle(0);
  EXPECT_EQ(requests_serve_calls(), 1);
  EXPECT_EQ(requests_mark_calls(), 1);
  EXPECT_EQ(requests_block_state(0x2100), 0u);
  EXPECT_EQ(board_reply_count(0), 0u);
  std::vector<std::string> dropped = lines_with("msg for invalid node dropped");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_NE(dropped[0].find(format(" node#=0 gNodeData=0x%s dsp_number=0 hostcall_channel=0x%s): msg for "
                                   "invalid node dropped\n",
                                   hex(&gNodeData[0]).c_str(), hex(gNodeData[0].hostcall_channel.load()).c_str())),
            std::string::npos);
  QV1IF_remove_node_info(0);
}

// One pass, driven on the test's thread: a node line for every node that is
// invalid or has an empty channel, none for a node whose channel held
// messages; with the pass lines off only the received messages.
TEST_F(ServeTest, PassWritesOneNodeLinePerIdleNode) {
  start(4, 1, 1, false);
  ASSERT_EQ(add_node(1), 1);
  ASSERT_EQ(add_node(2), 1);
  board_post_all(1, {message_for(0x1000), message_for(0x1100)});
  output_reset();

  EXPECT_TRUE(hostcomm::qv1if_serve_pass(*hostcomm::current_layer(), 3));
  std::string received = node_line(3, 1, "received msg");
  EXPECT_EQ(output_lines(), (std::vector<std::string>{node_line(3, 0, "node invalid"), received, received,
                                                      node_line(3, 2, "no msg"), node_line(3, 3, "node invalid")}));
  EXPECT_EQ(board_reply_count(1), 2u);

  hostcomm::set_pass_lines(false);
  board_post_all(1, {message_for(0x1000)});
  output_reset();
  EXPECT_TRUE(hostcomm::qv1if_serve_pass(*hostcomm::current_layer(), 3));
  EXPECT_EQ(output_lines(), (std::vector<std::string>{received}));
  hostcomm::set_pass_lines(true);
  QV1IF_remove_node_info(1);
  QV1IF_remove_node_info(2);
}

// A node whose next request is always ready when its reply goes out (a fast
// program) gives up the thread after a few messages, so the next node of the
// pass is served; what it left is taken by the next pass.
TEST_F(ServeTest, BusyNodeDoesNotHoldThePassFromTheNextNode) {
  start(2, 1, 1, false);
  ASSERT_EQ(add_node(0), 1);
  ASSERT_EQ(add_node(1), 1);
  constexpr std::size_t kFloodLimit = 64;  // ends the flood even if the pass never leaves node 0
  std::vector<std::int32_t> served_nodes;
  requests_set_serve_handler([&](std::uint32_t block, std::int32_t node_number) {
    served_nodes.push_back(node_number);
    if (node_number == 0 && served_nodes.size() < kFloodLimit) board_post(0, message_for(block + 0x10));
  });
  board_post(0, message_for(0x1000));
  board_post(1, message_for(0x8000));

  hostcomm::Layer& layer = *hostcomm::current_layer();
  EXPECT_TRUE(hostcomm::qv1if_serve_pass(layer, 1));
  std::vector<std::int32_t> expected(hostcomm::kMessagesPerStay, 0);
  expected.push_back(1);
  EXPECT_EQ(served_nodes, expected);
  EXPECT_EQ(board_reply_count(1), 1u);

  EXPECT_TRUE(hostcomm::qv1if_serve_pass(layer, 1));
  EXPECT_EQ(board_reply_count(0), 2u * hostcomm::kMessagesPerStay);
  QV1IF_remove_node_info(0);
  QV1IF_remove_node_info(1);
}

// A pass that starts while another is at a node begins at the next node, not at
// node 0: here the second pass starts while the first serves node 0, so node 0's
// second message waits until nodes 1 and 2 have had theirs.
TEST_F(ServeTest, PassStartsWhereTheLastPassOfAnyThreadIs) {
  start(3, 1, 1, false);
  for (std::int32_t n = 0; n < 3; ++n) ASSERT_EQ(add_node(n), 1);
  hostcomm::Layer& layer = *hostcomm::current_layer();
  std::vector<std::uint32_t> served_blocks;
  requests_set_serve_handler([&](std::uint32_t block, std::int32_t) {
    served_blocks.push_back(block);
    if (block == 0x1000) {
      EXPECT_TRUE(hostcomm::qv1if_serve_pass(layer, 2));  // the other thread
    }
  });
  board_post_all(0, {message_for(0x1000), message_for(0x1100)});
  board_post(1, message_for(0x2000));
  board_post(2, message_for(0x3000));

  EXPECT_TRUE(hostcomm::qv1if_serve_pass(layer, 1));
  EXPECT_EQ(served_blocks, (std::vector<std::uint32_t>{0x1000, 0x2000, 0x3000, 0x1100}));
  for (std::int32_t n = 0; n < 3; ++n) QV1IF_remove_node_info(n);
}

// After a pass that took messages a thread keeps passing over the nodes for a
// while. Messages that come meanwhile are taken by its passes, unless one comes
// after its node's visit in the poll's last pass; either way the poll takes no
// signal and passes none on: each message's own signal still brings a waiting
// thread, which finds the message or nothing. Driven on the test's thread,
// passes from node 0 to node 1.
TEST_F(ServeTest, PollTakesWhatComesMeanwhileAndLeavesEveryMessageItsSignal) {
  struct Case {
    const char* name;
    std::int32_t during_receive_of;  // the message comes during a receive on this node
    std::int32_t node;               // ... for this node
    bool late;                       // ... only once the poll's time after its last message is over
    // Taken by the poll; none: when the poll's time still allows another pass
    // (a slow build may spend it in one pass).
    std::optional<bool> taken_by_the_poll;
  };
  for (Case c : {Case{"same node", 1, 1, false, std::nullopt},
                 Case{"node visited earlier in the pass", 1, 0, false, std::nullopt},
                 Case{"node later in the pass", 0, 1, false, true},
                 Case{"late, node visited earlier in the pass", 1, 0, true, false},
                 Case{"late, node later in the pass", 0, 1, true, true}}) {
    SCOPED_TRACE(c.name);
    start(2, 1, 1, false);
    ASSERT_EQ(add_node(0), 1);
    ASSERT_EQ(add_node(1), 1);
    hostcomm::Layer& layer = *hostcomm::current_layer();
    board_post(0, message_for(0x1000));
    ASSERT_TRUE(hostcomm::qv1if_serve_pass(layer, 1));  // the pass of a wake-up
    ASSERT_EQ(board_reply_count(0), 1u);
    platform::event_reset(layer.server_event);  // the wake-up took the signals
    layer.pass_cursor.store(0);

    const auto began = std::chrono::steady_clock::now();
    bool sent = false;
    board_on_receive([&](std::int32_t dsp_number) {
      if (sent || dsp_number != c.during_receive_of) return;
      // Well past the poll's 50 us after its last message.
      while (c.late && std::chrono::steady_clock::now() - began < std::chrono::milliseconds(2)) {
      }
      sent = true;
      board_post(c.node, message_for(0x2000));
    });
    const long signals = events_signals();
    EXPECT_TRUE(hostcomm::qv1if_poll_after_traffic(layer, 1));
    board_on_receive(nullptr);
    ASSERT_TRUE(sent);
    const std::size_t served = board_reply_count(c.node) - (c.node == 0 ? 1u : 0u);
    EXPECT_EQ(served + board_queued(c.node), 1u);
    if (c.taken_by_the_poll) {
      EXPECT_EQ(served, *c.taken_by_the_poll ? 1u : 0u);
    }
    EXPECT_TRUE(events_signalled(layer.server_event)) << "the message's signal was taken";
    EXPECT_EQ(events_signals() - signals, 1) << "only the message's own signal";
    EXPECT_FALSE(layer.polling.load());
    QV1IF_remove_node_info(0);
    QV1IF_remove_node_info(1);
    QV1IF_term();
    layer_up_ = false;
    requests_reset();
  }
}

// One thread polls at a time; a stop request ends the poll at its next node,
// and the wake-up goes on to the next waiting thread.
TEST_F(ServeTest, PollIsOneThreadsAtATimeAndEndsAtTheStopRequest) {
  start(2, 1, 1, false);
  ASSERT_EQ(add_node(0), 1);
  hostcomm::Layer& layer = *hostcomm::current_layer();
  int receives = 0;
  bool second_poll_returned = false;
  board_on_receive([&](std::int32_t) {
    if (++receives != 1) return;
    const int before = board_receive_calls(0);
    second_poll_returned = hostcomm::qv1if_poll_after_traffic(layer, 2);
    EXPECT_EQ(board_receive_calls(0), before) << "a second poll passed over the nodes";
  });
  requests_set_serve_handler([&](std::uint32_t, std::int32_t) { layer.stop_requested.store(true); });
  board_post(0, message_for(0x1000));
  const long signals = events_signals();
  EXPECT_FALSE(hostcomm::qv1if_poll_after_traffic(layer, 1));
  board_on_receive(nullptr);
  EXPECT_TRUE(second_poll_returned);
  EXPECT_EQ(board_reply_count(0), 1u);
  EXPECT_GE(events_signals() - signals, 1) << "the wake-up is passed on";
  EXPECT_FALSE(layer.polling.load());
  layer.stop_requested.store(false);
  QV1IF_remove_node_info(0);
}

// While a thread polls, the others keep off the event until the poll ends; but
// not past a stop request, nor once the poll has stopped passing (its thread
// serves a long request), so that other nodes' messages are not left waiting.
// The poller is a thread of the test's that counts passes for a while and then
// ends the poll, or asks the layer to stop, or finds the poll crowded (the
// others serve beside it), or makes no pass at all. Where the
// poller goes on passing, the test allows a stall of 20 s (a poller on a busy
// machine may lose its processor for longer than the library allows).
TEST_F(ServeTest, ThreadsKeepOffTheEventWhileThePollPassesAndNoLonger) {
  enum class End { poll_ends, stop_request, crowded, poller_stalls };
  for (End end : {End::poll_ends, End::stop_request, End::crowded, End::poller_stalls}) {
    SCOPED_TRACE(static_cast<int>(end));
    start(1, 1, 1, false);
    hostcomm::Layer& layer = *hostcomm::current_layer();
    ASSERT_TRUE(platform::event_signal(layer.server_event));  // a message's signal
    layer.polling.store(true);
    std::atomic<bool> kept_off{true};
    std::thread poller([&] {
      const auto began = std::chrono::steady_clock::now();
      while (end != End::poller_stalls && std::chrono::steady_clock::now() - began < std::chrono::milliseconds(5)) {
        layer.poll_passes.fetch_add(1);
      }
      if (end == End::poller_stalls) return;
      kept_off.store(false);
      if (end == End::poll_ends) layer.polling.store(false);
      if (end == End::stop_request) layer.stop_requested.store(true);
      if (end == End::crowded) layer.poll_crowded.store(true);
    });
    const std::chrono::microseconds stall = end == End::poller_stalls ? hostcomm::kPollStall : std::chrono::seconds(20);
    const auto began = std::chrono::steady_clock::now();
    hostcomm::keep_off_the_event_while_polling(layer, stall);
    EXPECT_EQ(kept_off.load(), end == End::poller_stalls) << "returned before the poll's end";
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10)) << "kept off past the end";
    poller.join();
    EXPECT_TRUE(events_signalled(layer.server_event)) << "the signal is left for the wait after";
    layer.polling.store(false);
    layer.poll_crowded.store(false);
    layer.stop_requested.store(false);
    QV1IF_term();
    layer_up_ = false;
  }
}

// A poll whose pass takes messages from more than four nodes is crowded from
// then until it ends; one that takes from four at most never is.
TEST_F(ServeTest, PollIsCrowdedOnceAPassTakesFromMoreThanFourNodes) {
  for (std::int32_t busy : {hostcomm::kPollAloneUpTo, hostcomm::kPollAloneUpTo + 1}) {
    SCOPED_TRACE(busy);
    start(busy + 1, 1, 1, false);
    for (std::int32_t n = 0; n <= busy; ++n) ASSERT_EQ(add_node(n), 1);
    hostcomm::Layer& layer = *hostcomm::current_layer();
    for (std::int32_t n = 0; n < busy; ++n) board_post(n, message_for(0x1000 + 0x100 * static_cast<std::uint32_t>(n)));
    bool seen_crowded = false;
    board_on_receive([&](std::int32_t) { seen_crowded = seen_crowded || layer.poll_crowded.load(); });
    EXPECT_TRUE(hostcomm::qv1if_poll_after_traffic(layer, 1));
    board_on_receive(nullptr);
    for (std::int32_t n = 0; n < busy; ++n) EXPECT_EQ(board_reply_count(n), 1u) << n;
    EXPECT_EQ(seen_crowded, busy > hostcomm::kPollAloneUpTo);
    EXPECT_FALSE(layer.poll_crowded.load()) << "the poll's end clears it";
    for (std::int32_t n = 0; n <= busy; ++n) QV1IF_remove_node_info(n);
    QV1IF_term();
    layer_up_ = false;
    requests_reset();
  }
}

TEST_F(ServeTest, PassEndsAtTheStopRequestAndPassesTheWakeUpOn) {
  start(2, 1, 1, false);
  hostcomm::Layer& layer = *hostcomm::current_layer();
  layer.stop_requested.store(true);
  long signals = events_signals();
  output_reset();
  EXPECT_FALSE(hostcomm::qv1if_serve_pass(layer, 1));
  EXPECT_TRUE(output_lines().empty()) << "no node looked at";
  EXPECT_EQ(events_signals() - signals, 1);
  EXPECT_EQ(hostcomm::qv1if_serve(layer, 1), 0);  // ends at once
}

}  // namespace
}  // namespace hostcomm_test
