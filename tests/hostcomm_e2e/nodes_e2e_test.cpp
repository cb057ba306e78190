// Nodes coming and going end to end: a refused second registration, node
// numbers the request service refuses, a program's exit request, and a program
// killed in the middle of a request.
#include <gmock/gmock.h>

#include "dsp/hostcall_abi.h"
#include "dsp/qvdsp_host.h"
#include "e2e_fixture.h"
#include "hostcomm/hostcomm.h"
#include "hostcomm/node_data.h"
#include "platform/event.h"
#include "raw_dsp.h"

namespace hce2e {
namespace {

namespace abi = qvdsp::abi;

using NodesE2e = ByteOrderTest;

constexpr std::uint32_t kExit = 18;

// True when the board's "CRunTime" channel can be opened: nobody holds it.
bool channel_free(std::int32_t board) {
  QvmanDspHandle dsp = nullptr;
  if (qvmanDSPOpen(board, &dsp) != 0) return false;
  platform::EventHandle event = platform::event_create(false);
  QvmanChannelHandle channel = nullptr;
  const bool opened = qvmanMessageCreate(dsp, "CRunTime", event, 2, &channel) == 0;
  if (opened) qvmanMessageDestroy(channel);
  platform::event_close(event);
  qvmanDSPClose(dsp);
  return opened;
}

// The text after `key` in `line`, up to the next ',' or ')'.
std::string field(const std::string& line, const std::string& key) {
  const std::size_t at = line.find(key);
  if (at == std::string::npos) return {};
  const std::size_t from = at + key.size();
  return line.substr(from, line.find_first_of(",)", from) - from);
}

TEST_P(NodesE2e, SecondRegistrationIsRefusedAndTheFirstStaysInService) {
  ASSERT_EQ(add_node(2), 1);
  const QvmanChannelHandle channel = gNodeData[2].hostcall_channel.load();
  clear_lines();
  EXPECT_EQ(add_node(2), 0);
  EXPECT_EQ(lines_with("QV1IF_add_node_info"),
            std::vector<std::string>{format(
                "hostcomm(%d):QV1IF_add_node_info(node_number=2, dsp_number=2) *** NodeData NOT VALID *** ERROR \n",
                pid())});
  EXPECT_EQ(gNodeData[2].valid.load(), 1);
  EXPECT_EQ(gNodeData[2].hostcall_channel.load(), channel);
  expect_one_write_served(2);
  ASSERT_TRUE(settle(2));
  QV1IF_remove_node_info(2);
}

// The message server's table has room (more than 32 DSPs), the request
// service's registry has not: the channel was opened and is given back.
TEST_P(NodesE2e, NodeNumbersFrom32AreRefusedByTheRequestService) {
  restart(34);
  for (std::int32_t node : {32, 33}) {
    SCOPED_TRACE(node);
    clear_lines();
    EXPECT_EQ(add_node(node), 0);
    std::vector<std::string> own;
    for (const std::string& line : lines()) {
      if (line.find("QV1IF_add_node_info") != std::string::npos || line.find("qv1if_terminate") != std::string::npos)
        own.push_back(line);
    }
    ASSERT_EQ(own.size(), 3u);
    const std::string record = hex(&gNodeData[node]);
    const std::string channel = field(own[0], "hostcall_handle=");
    EXPECT_EQ(own[0], format("hostcomm(%d):QV1IF_add_node_info(NodeData=%s, node_number=%d, dsp_number=%d, "
                             "hostcall_handle=%s)\n",
                             pid(), record.c_str(), node, node, channel.c_str()));
    EXPECT_EQ(own[1], format("hostcomm(%d):qv1if_terminate(NodeData=%s, dsp_number=%d, valid=FALSE, "
                             "hostcall_handle=%s)\n",
                             pid(), record.c_str(), node, channel.c_str()));
    EXPECT_EQ(own[2], format("hostcomm(%d):QV1IF_add_node_info(node_number=%d, dsp_number=%d) *** "
                             "RPCServ_add_node_info() FAIL *** ERROR \n",
                             pid(), node, node));
    EXPECT_EQ(gNodeData[node].valid.load(), 0);
    EXPECT_TRUE(channel_free(node));
  }
  // The nodes below 32 are not disturbed.
  ASSERT_EQ(add_node(31), 1);
  expect_one_write_served(31);
  ASSERT_TRUE(settle(31));
  QV1IF_remove_node_info(31);
}

// HC_EXIT removes the node on the server thread: the block is completed, no
// reply goes out, and the host's removal later finds the node invalid.
TEST_P(NodesE2e, ExitRequestGetsNoReplyAndTheRemovalFindsTheNodeInvalid) {
  if (!exit_is_served()) GTEST_SKIP() << "this request service does not serve HC_EXIT yet";
  ASSERT_EQ(add_node(0), 1);
  RawDsp dsp(0);
  ASSERT_TRUE(dsp.ready());
  const std::string record = hex(&gNodeData[0]);
  const std::string channel = hex(gNodeData[0].hostcall_channel.load());
  const std::uint32_t at = RawDsp::block(0);
  const QvmanMessage sent = dsp.message_for(dsp.lay_block(at, kExit, {}, 42));
  ASSERT_EQ(dsp.send(sent), QVSIM_OK);
  ASSERT_TRUE(dsp.wait_final(at));
  EXPECT_EQ(dsp.word(at, abi::kStateOffset), abi::kStateDone);
  EXPECT_EQ(dsp.word(at, abi::kOpcodeOffset), kExit) << "the handshake puts the opcode back";
  ASSERT_TRUE(settle(0));
  std::int32_t status = QVSIM_OK;
  EXPECT_FALSE(dsp.wait_reply(sent, 100, &status)) << "the server has left the node: no reply is coming";
  EXPECT_EQ(status, QVSIM_E_TIMEOUT);
  ASSERT_EQ(recorder().exits().size(), 1u);
  EXPECT_EQ(recorder().exits()[0].node, 0);
  EXPECT_EQ(recorder().exits()[0].code, 42);
  EXPECT_EQ(lines_with("qv1if_terminate"),
            std::vector<std::string>{format("hostcomm(%d):qv1if_terminate(NodeData=%s, dsp_number=0, valid=TRUE, "
                                            "hostcall_handle=%s)\n",
                                            pid(), record.c_str(), channel.c_str())});
  EXPECT_TRUE(lines_with("qvmanMessageSend").empty());

  clear_lines();
  QV1IF_remove_node_info(0);
  EXPECT_EQ(lines_with("node_info"), std::vector<std::string>{format(
                                         "hostcomm(%d):QV1IF_remove_node_info(NodeData=%s, node_number=0, "
                                         "dsp_number=0, valid=FALSE, hostcall_handle=%s)\n",
                                         pid(), record.c_str(), channel.c_str())});
  EXPECT_TRUE(lines_with("qv1if_terminate").empty());
  EXPECT_TRUE(channel_free(0));
}

// A child process killed while the host reads for it: the reply cannot go out
// (three attempts, then dropped), and the library goes on serving the other
// node and a new program on the same board.
TEST_P(NodesE2e, ProgramKilledInARequestLeavesTheLibraryServing) {
  ASSERT_EQ(add_node(0), 1);
  ASSERT_EQ(add_node(1), 1);
  recorder().hold_reads();
  // Its fifth message is the read: the arguments' size and the three standard
  // streams come first.
  ASSERT_EQ(qvsim_fault_set(0, QVSIM_FAULT_KILL_ON_REQUEST, 5), QVSIM_OK);
  const char* argv[] = {HOSTCOMM_E2E_PROGRAMS_PATH, "read_once", nullptr};
  ASSERT_EQ(qvsim_start_process(0, HOSTCOMM_E2E_PROGRAMS_PATH, argv, nullptr), QVSIM_OK);
  QvsimEnd end{};
  ASSERT_EQ(qvsim_wait(0, kBoundMs, &end), QVSIM_OK);
  EXPECT_EQ(end.how, QVSIM_END_KILLED);
  EXPECT_TRUE(recorder().wait_reads_entered(1)) << "killed in the middle of its read";
  recorder().release_reads();
  ASSERT_TRUE(settle(0));
  EXPECT_EQ(lines_with("qvmanMessageSend() error").size(), 3u);
  QV1IF_remove_node_info(0);

  for (std::int32_t node : {1, 0}) {
    SCOPED_TRACE(node);
    if (node == 0) {
      ASSERT_EQ(add_node(0), 1);
    }
    ASSERT_EQ(qvdsp_start_thread(node, "hello", nullptr), QVSIM_OK);
    ASSERT_EQ(qvsim_wait(node, kBoundMs, &end), QVSIM_OK);
    EXPECT_EQ(end.how, QVSIM_END_EXIT);
    EXPECT_EQ(end.exit_code, 3);
    ASSERT_TRUE(settle(node));
    QV1IF_remove_node_info(node);
  }
  std::vector<WriteRecord> writes = recorder().writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].handle, console_handle(1, Stream::out));
  EXPECT_EQ(writes[1].handle, console_handle(0, Stream::out));
  EXPECT_EQ(writes[1].text, "hello\n");
}

INSTANTIATE_TEST_SUITE_P(BothByteOrders, NodesE2e, ::testing::Values(kLittle, kBig),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hce2e
