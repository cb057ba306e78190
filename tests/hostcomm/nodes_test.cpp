// Nodes coming and going: registration, refusals, removal, HC_EXIT, and that
// repeated sessions leak no channel or DSP handle.
#include <string>

#include "hostcomm/layer.h"
#include "test_support.h"

namespace hostcomm_test {
namespace {

using NodesTest = HostcommTest;

// Registers and removes nodes on the fake board and compares the exact lines written, the node's
// record in gNodeData and the number of channels and DSP handles still open. The line builders
// format the expected text from the live record, so addresses and handles match whatever this run
// produced. Since removal clears the channel in the record, tests read the handle before they
// remove the node. operation_lines filters out what the server threads write at unpredictable
// moments, which makes exact comparison possible while they run. Refused registrations are also
// checked for what they must leave untouched.
std::string add_line(const NodeData& node, int node_number, int dsp_number) {
  return format("hostcomm(%d):QV1IF_add_node_info(NodeData=%s, node_number=%d, dsp_number=%d, "
                "hostcall_handle=%s)\n",
                kTestPid, hex(&node).c_str(), node_number, dsp_number,
                hex(node.hostcall_channel.load()).c_str());
}

// Takes the channel as a parameter, where add_line reads it from the record, because by the time
// the expected line is built the removal has already cleared that field.
std::string remove_line(const NodeData& node, const void* channel, int node_number, int dsp_number,
                        const char* valid) {
  return format("hostcomm(%d):QV1IF_remove_node_info(NodeData=%s, node_number=%d, dsp_number=%d, "
                "valid=%s, hostcall_handle=%s)\n",
                kTestPid, hex(&node).c_str(), node_number, dsp_number, valid, hex(channel).c_str());
}

// Has no node number to show: qv1if_terminate is registered with the record itself as its
// argument.
std::string terminate_line(const NodeData& node, const void* channel, int dsp_number,
                           const char* valid) {
  return format("hostcomm(%d):qv1if_terminate(NodeData=%s, dsp_number=%d, valid=%s, "
                "hostcall_handle=%s)\n",
                kTestPid, hex(&node).c_str(), dsp_number, valid, hex(channel).c_str());
}

// Lines of the host program's operations (the server threads' lines left out).
std::vector<std::string> operation_lines() {
  std::vector<std::string> found;
  for (const std::string& line : output_lines()) {
    // The colon and the parenthesis tie the match to the function name after the process prefix,
    // so lines of qv1if_terminate are kept.
    if (line.find(":qv1if_serve(") == std::string::npos) found.push_back(line);
  }
  return found;
}

TEST_F(NodesTest, RegistrationPassesTheNodeOnAndLogsIt) {
  start(3);
  output_reset();
  static char window[64];
  const char* argv[] = {"prog", "-v", "file"};
  // Node 2 is put on DSP 1, and the three stream handles differ, so that swapped arguments would
  // show. The DSP range 0x8000 to 0x8040 spans 0x40 = 64 bytes, the size of the window.
  ASSERT_EQ(QV1IF_add_node_info(2, 3, argv, 0x15A5A5A, 0x115A5A5A, 0x125A5A5A, window, 0x8000, 0x8040, 1), 1);

  NodeData& node = gNodeData[2];
  EXPECT_EQ(node.valid.load(), 1);
  EXPECT_EQ(node.dsp_number.load(), 1);
  EXPECT_NE(node.dsp_handle.load(), nullptr);
  EXPECT_EQ(operation_lines(), std::vector<std::string>{add_line(node, 2, 1)});

  std::optional<Registration> reg = requests_last_registration();
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg->node_number, 2);
  EXPECT_EQ(reg->argv, (std::vector<std::string>{"prog", "-v", "file"}));
  EXPECT_EQ(reg->stdin_handle, 0x15A5A5Au);
  EXPECT_EQ(reg->stdout_handle, 0x115A5A5Au);
  EXPECT_EQ(reg->stderr_handle, 0x125A5A5Au);
  EXPECT_EQ(reg->window_base, window);
  EXPECT_EQ(reg->dsp_memory_start, 0x8000u);
  EXPECT_EQ(reg->dsp_memory_end, 0x8040u);
  EXPECT_EQ(reg->terminate_callback, &qv1if_terminate);
  // The callback gets the address of the table's record, so that record has to stay in place for
  // as long as the node is registered.
  EXPECT_EQ(reg->terminate_argument, &node);
  EXPECT_EQ(board_open_channels(), 1);
  QV1IF_remove_node_info(2);
}

TEST_F(NodesTest, RemovalOfARegisteredNodeTerminatesItAndReleasesEverything) {
  start(2);
  ASSERT_EQ(add_node(1), 1);
  NodeData& node = gNodeData[1];
  // Read before the removal, after which the record no longer holds the handle.
  const void* channel = node.hostcall_channel.load();
  output_reset();

  QV1IF_remove_node_info(1);
  // The order matters: the removal logs its line first and then has the registry call the
  // terminate callback. Both show TRUE, so the record is marked invalid only after the second
  // line's value was taken.
  EXPECT_EQ(operation_lines(), (std::vector<std::string>{remove_line(node, channel, 1, 1, "TRUE"),
                                                         terminate_line(node, channel, 1, "TRUE")}));
  EXPECT_EQ(node.valid.load(), 0);
  EXPECT_EQ(board_open_channels(), 0);
  EXPECT_EQ(board_open_dsps(), 0);

  // A second removal finds nothing to release.
  output_reset();
  QV1IF_remove_node_info(1);
  // No terminate line follows this time. The handle is null, while the DSP number from the earlier
  // registration is still in the record.
  EXPECT_EQ(operation_lines(), std::vector<std::string>{remove_line(node, nullptr, 1, 1, "FALSE")});
}

TEST_F(NodesTest, SecondRegistrationIsRefusedAndTheFirstStaysInService) {
  start(1, 0);
  ASSERT_EQ(add_node(0), 1);
  // DSP 5 differs from the registered DSP 0, so a refused call that wrote to the record would be
  // noticed below.
  EXPECT_EQ(add_node(0, 5), 0);
  EXPECT_EQ(output_lines(),
            std::vector<std::string>{format("hostcomm(%d):QV1IF_add_node_info(node_number=0, dsp_number=5) "
                                            "*** NodeData NOT VALID *** ERROR \n",
                                            kTestPid)});
  // The count stays at the first registration: the refusal comes before the registry is asked.
  EXPECT_EQ(requests_add_calls(), 1);
  EXPECT_EQ(board_open_channels(), 1);
  EXPECT_EQ(gNodeData[0].dsp_number.load(), 0);  // the refused call changes nothing
  board_post(0, message_for(0x1000));
  EXPECT_TRUE(board_wait_reply(0, kBoundMs));
  QV1IF_remove_node_info(0);
}

TEST_F(NodesTest, NodeThirtyTwoIsRefusedByTheRegistryAndReleased) {
  // A table of 33 records makes 32 a valid index, so the call passes the range check and gets as
  // far as the registry.
  start(33);
  output_reset();
  EXPECT_EQ(add_node(32), 0);
  NodeData& node = gNodeData[32];
  EXPECT_EQ(node.valid.load(), 0);

  std::vector<std::string> lines = operation_lines();
  ASSERT_EQ(lines.size(), 3u);
  // rfind with position 0 tests for a prefix. The rest of the line is the channel handle, which is
  // already released and so not known here.
  EXPECT_EQ(lines[0].rfind(format("hostcomm(%d):QV1IF_add_node_info(NodeData=%s, node_number=32, dsp_number=32, "
                                  "hostcall_handle=",
                                  kTestPid, hex(&node).c_str()),
                           0),
            0u);
  // The failure path runs qv1if_terminate on a record that was never made valid, hence FALSE.
  EXPECT_EQ(lines[1].rfind(format("hostcomm(%d):qv1if_terminate(NodeData=%s, dsp_number=32, valid=FALSE, "
                                  "hostcall_handle=",
                                  kTestPid, hex(&node).c_str()),
                           0),
            0u);
  EXPECT_EQ(lines[2], format("hostcomm(%d):QV1IF_add_node_info(node_number=32, dsp_number=32) *** "
                             "RPCServ_add_node_info() FAIL *** ERROR \n",
                             kTestPid));
  EXPECT_EQ(board_open_channels(), 0);
  EXPECT_EQ(board_open_dsps(), 0);
  // No server thread received on the channel, since the record never became valid.
  EXPECT_EQ(board_receive_calls(32), 0);
}

TEST_F(NodesTest, NodeNumbersOutsideTheTableAreRefused) {
  start(2, 0);
  // With two records the valid numbers are 0 and 1: 2 is the first past the end, 40 lies far
  // beyond it, and -1 checks the lower bound.
  for (std::int32_t node_number : {2, 40, -1}) {
    SCOPED_TRACE(node_number);
    output_reset();
    EXPECT_EQ(add_node(node_number, 0), 0);
    EXPECT_EQ(output_lines(), std::vector<std::string>{format(
                                  "hostcomm(%d):QV1IF_add_node_info(node_number=%d, dsp_number=0) *** NODE "
                                  "NUMBER OUT OF RANGE (dsp_count=2) *** ERROR \n",
                                  kTestPid, node_number)});
    output_reset();
    QV1IF_remove_node_info(node_number);
    EXPECT_EQ(output_lines(), std::vector<std::string>{format(
                                  "hostcomm(%d):QV1IF_remove_node_info(node_number=%d) *** NODE NUMBER OUT "
                                  "OF RANGE (dsp_count=2) *** ERROR \n",
                                  kTestPid, node_number)});
    // A number without a record counts as idle, so the call returns true even with a timeout of 0.
    EXPECT_TRUE(QV1IF_wait_node_idle(node_number, 0));
  }
  EXPECT_EQ(board_open_dsps(), 0);
  EXPECT_EQ(requests_add_calls(), 0);
}

TEST_F(NodesTest, FailedOpenOrChannelGivesItsLinesAndLeavesNothingOpen) {
  struct Case {
    const char* name;
    std::int32_t open_error, create_error;
    std::vector<std::string> lines;
  };
  const std::string open_fail = format(
      "hostcomm(%d):QV1IF_add_node_info(node_number=1, dsp_number=1) *** qvmanDSPOpen() FAIL=0000abcd *** "
      "ERROR \n",
      kTestPid);
  auto create_fail = [](const char* code) {
    return format("hostcomm(%d):QV1IF_add_node_info(node_number=1, dsp_number=1) *** qvmanMessageCreate() "
                  "FAIL=%s *** ERROR \n",
                  kTestPid, code);
  };
  // A failed open gives two lines, because the call still goes on to create the channel, without a
  // handle, and that fails as well. An error of 0 means that this step is not made to fail.
  const Case cases[] = {
      // The fake manager refuses a channel without a DSP handle with code 0x10.
      {"open fails", 0xabcd, 0, {open_fail, create_fail("00000010")}},
      {"channel fails", 0, static_cast<std::int32_t>(0x80000005u), {create_fail("80000005")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the count of registry calls, which the successful registration at the end of the
    // previous round has raised.
    requests_reset();
    start(2, 0);
    // Each failure applies to the next call only, which is why the second add_node below can
    // succeed without a reset.
    board_fail_open(c.open_error);
    board_fail_create(c.create_error);
    output_reset();
    EXPECT_EQ(add_node(1), 0);
    EXPECT_EQ(output_lines(), c.lines);
    EXPECT_EQ(gNodeData[1].valid.load(), 0);
    EXPECT_EQ(board_open_dsps(), 0);
    EXPECT_EQ(board_open_channels(), 0);
    EXPECT_EQ(requests_add_calls(), 0);
    // The record can be used at once.
    EXPECT_EQ(add_node(1), 1);
    QV1IF_remove_node_info(1);
    QV1IF_term();
    layer_up_ = false;
  }
}

TEST_F(NodesTest, RepeatedSessionsLeakNothing) {
  start(2, 0);
  for (int round = 0; round < 50; ++round) {
    ASSERT_EQ(add_node(1), 1) << round;
    // Each round uses a block of its own, 0x1000 up to 0x1031, so the state left by an earlier
    // request can't affect a later one.
    board_post(1, message_for(0x1000 + static_cast<std::uint32_t>(round)));
    ASSERT_TRUE(board_wait_reply(1, kBoundMs)) << round;
    QV1IF_remove_node_info(1);
    ASSERT_EQ(board_open_channels(), 0) << round;
    ASSERT_EQ(board_open_dsps(), 0) << round;
  }
  // Debug lines are off, so a line here would be an error line from one of the 50 rounds.
  EXPECT_TRUE(output_lines().empty());
}

// HC_EXIT removes the node from inside its own request: the block is completed
// but no reply goes out, and the later removal finds the record invalid.
TEST_F(NodesTest, ExitRequestGetsNoReplyAndRemovalShowsItInvalid) {
  start(1);
  ASSERT_EQ(add_node(0), 1);
  NodeData& node = gNodeData[0];
  const void* channel = node.hostcall_channel.load();
  requests_set_serve_handler([](std::uint32_t, std::int32_t node_number) {
    requests_remove_node(node_number);  // what the exit service does
  });
  output_reset();
  board_post(0, message_for(0x2000));
  ASSERT_TRUE(eventually([] { return requests_serve_calls() == 1; }));
  // The serve count is already raised while the handler runs, so the request may not have ended
  // yet; a missing reply means something only after this.
  settle(0);
  EXPECT_EQ(requests_block_state(0x2000), 1u);
  EXPECT_EQ(board_reply_count(0), 0u);
  // The record was still valid when the callback ran inside the request; the callback then made it
  // invalid but left the channel in place.
  EXPECT_EQ(lines_with("qv1if_terminate("), std::vector<std::string>{terminate_line(node, channel, 0, "TRUE")});
  EXPECT_EQ(board_open_channels(), 1);  // open until the host removes the node

  output_reset();
  QV1IF_remove_node_info(0);
  // The line still shows the original handle, and no terminate line follows because the node has
  // already left the registry. Closing the channel and the DSP remains the job of this call.
  EXPECT_EQ(operation_lines(), std::vector<std::string>{remove_line(node, channel, 0, 0, "FALSE")});
  EXPECT_EQ(board_open_channels(), 0);
  EXPECT_EQ(board_open_dsps(), 0);
}

}  // namespace
}  // namespace hostcomm_test
