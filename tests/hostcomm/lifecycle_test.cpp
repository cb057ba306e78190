// Start-up, shut-down, the debug switch and the output routines.
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "hostcomm/hostcomm_print.h"
#include "hostcomm/layer.h"
#include "test_support.h"

namespace hostcomm_test {
namespace {

using LifecycleTest = HostcommTest;

// Takes the layer through whole start-and-stop cycles on the in-memory fakes and judges it by the
// lines it writes, the events and channels left open, and the gNodeData table. Several tests bring
// the layer up with start, post a message on the fake board and wait for its reply as proof that
// the servers work, then shut down with QV1IF_term. The fixture's layer_up_ has to match the real
// state, so a test that leaves the layer down or up by its own calls sets the flag. The last test
// calls the output routines without a layer.
TEST_F(LifecycleTest, InitReadsTheDebugSwitchFromTheProfileFile) {
  // The final false leaves the server threads unstarted, so the output compared below holds only
  // the lines of QV1IF_init itself.
  start(1, 1, 1, false);
  std::vector<ProfileQuery> queries = profile_queries();
  // With the lines on, whether those of the idle passes are left out.
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_EQ(queries[0].file, "hostcomm.ini");
  EXPECT_EQ(queries[0].section, "Debug");
  EXPECT_EQ(queries[0].key, "Output");
  EXPECT_EQ(queries[0].default_value, 0);
  EXPECT_EQ(queries[1].file, "hostcomm.ini");
  EXPECT_EQ(queries[1].section, "Debug");
  EXPECT_EQ(queries[1].key, "PassLines");
  EXPECT_EQ(queries[1].default_value, 1);
  EXPECT_EQ(output_lines(), (std::vector<std::string>{"HostComm, v0.1.0.1\n",
                                                      format("hostcomm(%d):QV1IF_init()\n", kTestPid)}));
  ASSERT_NE(gNodeData, nullptr);
  // Init builds the table, but a record stays invalid and without a channel until a node is
  // registered.
  EXPECT_EQ(gNodeData[0].valid.load(), 0);
  EXPECT_EQ(gNodeData[0].hostcall_channel.load(), nullptr);
}

// A request on the node's own thread waits until QV1IF_term cuts it short and
// takes a while to end after that. The call returns only once that thread has
// let go of the layer: nothing of the library (its events here, descriptors on a
// host) may be released after it has returned.
TEST_F(LifecycleTest, TermReturnsOnceTheNodesOwnThreadsHaveEnded) {
  start(1, 0);
  ASSERT_EQ(add_node(0), 1);
  requests_route_to_own_threads();
  // The handler is kept by the request fake and runs on another thread, so it shares ownership of
  // the flag instead of pointing into this function, which a failed ASSERT leaves early.
  auto cut_short = std::make_shared<std::atomic<bool>>(false);
  requests_set_serve_handler([cut_short](std::uint32_t, std::int32_t) {
    cut_short->store(request_wait_until_cut_short(kBoundMs));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // slow to unwind
  });
  board_post(0, message_for(0x1000));
  // The request has to be inside the handler before the stop begins, or there would be no waiting
  // request to cut short.
  ASSERT_TRUE(eventually([] { return requests_serve_calls() == 1; }));

  QV1IF_term();
  layer_up_ = false;
  EXPECT_TRUE(cut_short->load());
  // The handler still sleeps 100 ms after its cancel event, so a QV1IF_term that only signalled
  // and returned would leave that event open here.
  EXPECT_EQ(events_open(), 0) << "the layer's event and the node's cancel event outlived the call";
  EXPECT_EQ(board_open_channels(), 0);
  EXPECT_EQ(board_reply_count(0), 0u) << "no answer once the library has stopped";
}

TEST_F(LifecycleTest, ByteOrderFlagIsSetOnlyForEndiannessOne) {
  struct Case {
    std::int32_t endianness;
    bool same;
  };
  // The values 2 and -1 show that the flag comes from a comparison with 1, not from a test for
  // non-zero.
  for (Case c : {Case{1, true}, Case{0, false}, Case{2, false}, Case{-1, false}}) {
    SCOPED_TRACE(c.endianness);
    requests_reset();
    board_reset(1);
    ASSERT_EQ(init_layer(c.endianness), 1);
    EXPECT_EQ(requests_same_byte_order(), c.same);
    // Each round has to end its layer, because a second QV1IF_init on a live one is refused.
    QV1IF_term();
  }
}

// A whole session: the debug lines appear only when Output is non-zero; the
// error line of a refused second registration appears always.
TEST_F(LifecycleTest, DebugLinesFollowTheSwitchErrorLinesAlways) {
  struct Case {
    std::optional<std::int32_t> output;
    bool debug;
  };
  const std::string refusal =
      format("hostcomm(%d):QV1IF_add_node_info(node_number=0, dsp_number=0) *** NodeData NOT VALID *** "
             "ERROR \n",
             kTestPid);
  // nullopt means no profile file, where the default of 0 keeps the lines off; 7 and -1 show that
  // non-zero values other than 1 turn them on too.
  for (Case c : {Case{std::nullopt, false}, Case{0, false}, Case{1, true}, Case{7, true}, Case{-1, true}}) {
    SCOPED_TRACE(c.output.value_or(-100));
    output_reset();
    start(1, c.output);
    ASSERT_EQ(add_node(0), 1);
    board_post(0, message_for(0x1000));
    ASSERT_TRUE(board_wait_reply(0, kBoundMs));
    EXPECT_EQ(add_node(0), 0);
    QV1IF_remove_node_info(0);
    QV1IF_term();
    layer_up_ = false;

    std::vector<std::string> lines = output_lines();
    if (c.debug) {
      EXPECT_GT(lines.size(), 5u);
      EXPECT_EQ(lines_with(refusal).size(), 1u);
      EXPECT_EQ(lines_with("received msg").size(), 1u);
    } else {
      // Output was reset before start, so this covers the session from init to term: registration,
      // serving, removal and shutdown add nothing to the refusal.
      EXPECT_EQ(lines, std::vector<std::string>{refusal});
    }
  }
}

TEST_F(LifecycleTest, WithoutDspsFourServersStartAndEndOnTerm) {
  start(0);
  EXPECT_EQ(lines_with("Number of servers created").back(),
            format("hostcomm(%d):QV1IF_start_serving() Number of servers created: 4\n", kTestPid));
  ASSERT_TRUE(eventually([] { return events_waiting() == 4; }));
  // Counted only once all four threads wait, so the difference belongs to the shutdown. The event
  // is auto-reset and a signal releases one waiter, which is why each ending thread has to signal
  // again for the next: 1 + 4 = 5.
  long signals_before = events_signals();
  output_reset();

  QV1IF_term();
  layer_up_ = false;
  // The event closes only when no server thread is left: all four ended in time.
  EXPECT_EQ(events_open(), 0);
  EXPECT_EQ(gNodeData, nullptr);
  EXPECT_EQ(requests_reset_calls(), 1);
  // One signal from QV1IF_term, then one from each thread as it ends.
  EXPECT_EQ(events_signals() - signals_before, 5);
  EXPECT_EQ(lines_with("WaitForSingleObject() returned 0 (OK)").size(), 4u);
  EXPECT_TRUE(lines_with("STILL IN SERVICE").empty());
  EXPECT_EQ(output_lines().front(), format("hostcomm(%d):QV1IF_term()\n", kTestPid));
}

TEST_F(LifecycleTest, FailedEventCreationFailsInitWithItsLine) {
  board_reset(2);
  events_fail_create(0x2a);
  EXPECT_EQ(init_layer(1), 0);
  EXPECT_EQ(output_lines(), std::vector<std::string>{format(
                                "hostcomm(%d):QV1IF_init() *** CreateEvent() *** FAIL=0000002a ERROR \n",
                                kTestPid)});
  EXPECT_EQ(gNodeData, nullptr);
  QV1IF_term();  // harmless after a failed init

  // With code 0 creation works again; the accepted init shows that the failed one left nothing
  // behind that counts as initialised.
  events_fail_create(0);
  EXPECT_EQ(init_layer(1), 1);
  layer_up_ = true;
}

TEST_F(LifecycleTest, SecondInitIsRefusedAndKeepsTheLayer) {
  start(2, 0);
  NodeData* table = gNodeData;
  EXPECT_EQ(init_layer(1), 0);
  EXPECT_EQ(output_lines(), std::vector<std::string>{format(
                                "hostcomm(%d):QV1IF_init() *** ALREADY INITIALISED *** ERROR \n", kTestPid)});
  EXPECT_EQ(gNodeData, table);
  ASSERT_EQ(add_node(1), 1);
  board_post(1, message_for(0x1000));
  EXPECT_TRUE(board_wait_reply(1, kBoundMs));
  QV1IF_remove_node_info(1);
}

TEST_F(LifecycleTest, StartServingWithoutInitCreatesNoServers) {
  EXPECT_EQ(QV1IF_start_serving(), 0);
  EXPECT_EQ(output_lines(), std::vector<std::string>{format(
                                "hostcomm(%d):QV1IF_start_serving() *** NO SERVERS CREATED *** ERROR \n",
                                kTestPid)});
}

TEST_F(LifecycleTest, StartServingTwiceStartsNoMoreThreads) {
  start(0);
  ASSERT_TRUE(eventually([] { return events_waiting() == 4; }));
  // Unlike a repeated QV1IF_init, which returns 0, a repeated call here reports success and leaves
  // the four running threads as they are.
  EXPECT_EQ(QV1IF_start_serving(), 1);
  EXPECT_EQ(hostcomm::current_layer()->server_handles.size(), 4u);
}

TEST_F(LifecycleTest, TermAfterTermIsHarmless) {
  start(1);
  QV1IF_term();
  QV1IF_term();
  layer_up_ = false;
  EXPECT_EQ(events_open(), 0);
}

TEST_F(LifecycleTest, FailedWaitIsLoggedAndThePassFollows) {
  start(1, 1, 1, false);
  // Set before the servers start, so that the failure hits one of their waits; a count of 1 gives
  // exactly one error line.
  events_fail_waits(1);
  ASSERT_EQ(add_node(0), 1);
  ASSERT_EQ(QV1IF_start_serving(), 1);
  ASSERT_TRUE(output_wait_for("WaitForSingleObject() error", kBoundMs));
  std::vector<std::string> failed = lines_with("WaitForSingleObject() error");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_THAT(failed[0], ::testing::MatchesRegex(format(
                             "hostcomm\\(%d\\):qv1if_serve\\(server=" HOSTCOMM_SERVER_NUMBER_RE "\\): WaitForSingleObject\\(\\) error\n",
                             kTestPid)));
  // The layer keeps serving.
  board_post(0, message_for(0x1000));
  EXPECT_TRUE(board_wait_reply(0, kBoundMs));
  QV1IF_remove_node_info(0);
}

TEST(HostcommPrint, FormatsIntoOneBoundedWrite) {
  output_reset();
  hostcomm::set_debug_output(0);
  std::string long_text(2000, 'x');
  hostcomm_print("%s", long_text.c_str());
  hostcomm_debug_print("hidden %d\n", 1);
  hostcomm::set_debug_output(3);
  hostcomm_debug_print("shown %d\n", 2);
  hostcomm::set_debug_output(0);

  // The 2000 characters are cut to leave one byte for the terminating null. The 8 is the length of
  // "shown 2\n"; the hidden line causes no write at all, not even an empty one.
  EXPECT_EQ(output_write_sizes(), (std::vector<std::size_t>{hostcomm::kPrintBufferSize - 1, 8}));
  std::vector<std::string> lines = output_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(hostcomm::kPrintBufferSize - 1, 'x'));
  EXPECT_EQ(lines[1], "shown 2\n");
}

}  // namespace
}  // namespace hostcomm_test
