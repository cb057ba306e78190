// Requests served end to end: a block and its reply, a program on the DSP
// runtime, the in-service mark as the DSP sees it, a blocked request beside the
// next one of the same program, failed replies, and blocks outside the window.
#include <gmock/gmock.h>

#include <cstring>
#include <thread>

#include "dsp/hostcall_abi.h"
#include "dsp/qvdsp_host.h"
#include "e2e_fixture.h"
#include "hostcomm/hostcomm.h"
#include "hostcomm/node_data.h"
#include "raw_dsp.h"
#include "tests/common/portable.h"

namespace hce2e {
namespace {

namespace abi = qvdsp::abi;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

using ServeE2e = ByteOrderTest;

constexpr std::uint32_t kRead = 3, kWrite = 5;

MATCHER_P2(Written, handle, text, "") { return arg.handle == handle && arg.text == text; }

// A line of a server thread, whichever of the four wrote it.
std::string server_line_pattern(const std::string& tail_regex) {
  return format("hostcomm\\(%d\\):qv1if_serve\\(server=" HOSTCOMM_SERVER_NUMBER_RE, pid()) + tail_regex;
}

TEST_P(ServeE2e, ServedBlockGetsItsOwnMessageBackAsTheReply) {
  ASSERT_EQ(add_node(1), 1);
  RawDsp dsp(1);
  ASSERT_TRUE(dsp.ready());
  const std::string text = "raw write\n";
  std::memcpy(dsp.memory(kBufferOffset), text.data(), text.size());
  const std::uint32_t at = RawDsp::block(0);
  const std::uint32_t block = dsp.lay_block(
      at, kWrite, {console_handle(1, Stream::out), dsp.dsp_address(kBufferOffset), static_cast<std::uint32_t>(text.size())});

  const QvmanMessage sent = dsp.message_for(block);
  ASSERT_EQ(dsp.send(sent), QVSIM_OK);
  std::optional<QvmanMessage> reply = dsp.wait_reply(sent, kBoundMs);
  ASSERT_TRUE(reply);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(reply->word[i], sent.word[i]) << "word " << i;
  EXPECT_EQ(dsp.word(at, abi::kStateOffset), abi::kStateDone);
  EXPECT_EQ(dsp.word(at, abi::kResultOffset), text.size());
  EXPECT_EQ(dsp.word(at, abi::kOpcodeOffset), kWrite) << "the handshake puts the opcode back";
  EXPECT_THAT(recorder().writes(), ElementsAre(Written(console_handle(1, Stream::out), text)));
  EXPECT_EQ(lines_with("received msg").size(), 1u);
  ASSERT_TRUE(settle(1));
  QV1IF_remove_node_info(1);
}

// The same program as a thread and as a child process, one after the other on
// one board.
TEST_P(ServeE2e, ProgramOnTheDspRuntimeRunsToItsEnd) {
  for (bool as_process : {false, true}) {
    SCOPED_TRACE(as_process ? "child process" : "thread");
    recorder().reset();
    ASSERT_EQ(add_node(1), 1);
    if (as_process) {
      const char* argv[] = {HOSTCOMM_E2E_PROGRAMS_PATH, "hello", nullptr};
      ASSERT_EQ(qvsim_start_process(1, HOSTCOMM_E2E_PROGRAMS_PATH, argv, nullptr), QVSIM_OK);
    } else {
      ASSERT_EQ(qvdsp_start_thread(1, "hello", nullptr), QVSIM_OK);
    }
    QvsimEnd end{};
    ASSERT_EQ(qvsim_wait(1, kBoundMs, &end), QVSIM_OK);
    EXPECT_EQ(end.how, QVSIM_END_EXIT);
    EXPECT_EQ(end.exit_code, 3);
    EXPECT_THAT(recorder().writes(), ElementsAre(Written(console_handle(1, Stream::out), "hello\n")));
    ASSERT_TRUE(settle(1));
    if (exit_is_served()) {
      ASSERT_EQ(recorder().exits().size(), 1u);
      EXPECT_EQ(recorder().exits()[0].node, 1);
      EXPECT_EQ(recorder().exits()[0].code, 3);
      EXPECT_EQ(gNodeData[1].valid.load(), 0) << "its exit request removed the node";
    }
    QV1IF_remove_node_info(1);
  }
}

// The DSP's calling thread waits for its reply while another of its threads
// looks at the block: the host's mark is the plain 2 of the host's order, which
// a big-endian DSP reads as 0x02000000.
TEST_P(ServeE2e, DspSeesTheInServiceMarkWhileTheHostIsInsideTheRequest) {
  ASSERT_EQ(add_node(0), 1);
  RawDsp dsp(0);
  ASSERT_TRUE(dsp.ready());
  recorder().hold_reads();
  const std::uint32_t at = RawDsp::block(0);
  const std::uint32_t block =
      dsp.lay_block(at, kRead, {console_handle(0, Stream::in), dsp.dsp_address(kBufferOffset), 16});
  const QvmanMessage sent = dsp.message_for(block);
  ASSERT_EQ(dsp.send(sent), QVSIM_OK);

  std::optional<QvmanMessage> reply;
  std::thread caller([&] { reply = dsp.wait_reply(sent, 2 * kBoundMs); });
  const bool entered = recorder().wait_reads_entered(1);
  const std::uint32_t raw_state = dsp.raw_word(at, abi::kStateOffset);
  const std::uint32_t state = dsp.word(at, abi::kStateOffset);
  recorder().release_reads();
  caller.join();

  ASSERT_TRUE(entered);
  EXPECT_EQ(raw_state, 2u);
  EXPECT_EQ(state, big() ? 0x02000000u : 2u);
  ASSERT_TRUE(reply);
  EXPECT_EQ(dsp.word(at, abi::kStateOffset), abi::kStateDone);
  EXPECT_EQ(dsp.word(at, abi::kResultOffset), 5u);
  EXPECT_EQ(std::memcmp(dsp.memory(kBufferOffset), kReadReply, 5), 0);
  ASSERT_TRUE(settle(0));
  QV1IF_remove_node_info(0);
}

// One thread of the program reads and is held in ReadFunc until the other
// thread's write has been served (and the write waits for the read to come in):
// neither request may wait for the other to end.
TEST_P(ServeE2e, BlockedRequestDoesNotHoldBackTheNextOfTheSameProgram) {
  ASSERT_EQ(add_node(0), 1);
  recorder().pair_reads_with_writes();
  ASSERT_EQ(qvdsp_start_thread(0, "read_and_write", nullptr), QVSIM_OK);
  QvsimEnd end{};
  ASSERT_EQ(qvsim_wait(0, 3 * kBoundMs, &end), QVSIM_OK);
  EXPECT_EQ(end.how, QVSIM_END_EXIT);
  EXPECT_EQ(end.exit_code, 0) << "101: no thread, 102: write failed, 103: read failed";
  EXPECT_EQ(recorder().reads_released_by_write(), 1);
  EXPECT_THAT(recorder().writes(), ElementsAre(Written(console_handle(0, Stream::out), "second")));
  ASSERT_TRUE(settle(0));
  QV1IF_remove_node_info(0);
}

TEST_P(ServeE2e, FailedRepliesAreTriedThreeTimesThenDropped) {
  struct Case {
    int failures;
    std::vector<long> delays;  // of the retry lines
    bool replied;
  };
  ASSERT_EQ(add_node(0), 1);
  RawDsp dsp(0);
  ASSERT_TRUE(dsp.ready());
  std::memcpy(dsp.memory(kBufferOffset), "x", 1);
  int index = 0;
  const auto write_block = [&] {
    return dsp.lay_block(RawDsp::block(index), kWrite,
                         {console_handle(0, Stream::out), dsp.dsp_address(kBufferOffset), 1});
  };

  for (const Case& c : {Case{1, {5}, true}, Case{2, {5, 25}, true}, Case{3, {5, 25, 125}, false}}) {
    SCOPED_TRACE(c.failures);
    clear_lines();
    ASSERT_EQ(qvsim_fault_set(0, QVSIM_FAULT_MESSAGE_SEND, c.failures), QVSIM_OK);
    const QvmanMessage sent = dsp.message_for(write_block());
    ASSERT_EQ(dsp.send(sent), QVSIM_OK);
    if (c.replied) {
      EXPECT_TRUE(dsp.wait_reply(sent, kBoundMs));
    } else {
      ASSERT_TRUE(dsp.wait_final(RawDsp::block(index)));
    }
    ASSERT_TRUE(settle(0));
    if (!c.replied) {
      // The server has left the node: a reply would be on the link by now.
      std::int32_t status = QVSIM_OK;
      EXPECT_FALSE(dsp.wait_reply(sent, 100, &status));
      EXPECT_EQ(status, QVSIM_E_TIMEOUT);
    }
    std::vector<std::string> retries = lines_with("qvmanMessageSend() error");
    ASSERT_EQ(retries.size(), c.delays.size());
    for (std::size_t i = 0; i < retries.size(); ++i) {
      EXPECT_THAT(retries[i], MatchesRegex(server_line_pattern(format(
                                  "\\): qvmanMessageSend\\(\\) error 0x%x; waiting %ld ms for retry\n",
                                  QVSIM_E_INJECTED, c.delays[i]))));
    }
    ++index;
  }

  // The thread goes on: the next request is answered at the first attempt.
  clear_lines();
  const QvmanMessage sent = dsp.message_for(write_block());
  ASSERT_EQ(dsp.send(sent), QVSIM_OK);
  EXPECT_TRUE(dsp.wait_reply(sent, kBoundMs));
  ASSERT_TRUE(settle(0));
  EXPECT_TRUE(lines_with("qvmanMessageSend() error").empty());
  EXPECT_EQ(recorder().writes().size(), 4u);
  QV1IF_remove_node_info(0);
}

// Not served, nothing written, but answered, so that the DSP side does not wait
// for ever; the line names the address as the DSP gave it.
TEST_P(ServeE2e, BlockOutsideTheWindowIsAnsweredWithADiagnosticLine) {
  ASSERT_EQ(add_node(0), 1);
  RawDsp dsp(0);
  ASSERT_TRUE(dsp.ready());
  const std::uint32_t start = dsp.dsp_address(0);
  const std::uint32_t end = start + dsp.memory_size();
  struct Case {
    const char* what;
    std::uint32_t address;
  };
  for (const Case& c : {Case{"below the window", start - 0x100}, Case{"across its end", end - 40},
                        Case{"at its end", end}, Case{"zero", 0}}) {
    SCOPED_TRACE(c.what);
    clear_lines();
    const QvmanMessage sent = dsp.message_for(c.address);
    ASSERT_EQ(dsp.send(sent), QVSIM_OK);
    std::optional<QvmanMessage> reply = dsp.wait_reply(sent, kBoundMs);
    ASSERT_TRUE(reply);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(reply->word[i], sent.word[i]) << "word " << i;
    ASSERT_TRUE(settle(0));
    std::vector<std::string> diagnostics = lines_with("outside the node's window");
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_THAT(diagnostics[0], MatchesRegex(server_line_pattern(format(
                                    " node#=0\\): block 0x%08x outside the node's window \\*\\*\\* ERROR \n",
                                    c.address))));
  }
  EXPECT_TRUE(recorder().writes().empty());
  QV1IF_remove_node_info(0);
}

// A board and a library that disagree on the byte order send addresses that fit
// the window only when read the other way: the line says so.
TEST_P(ServeE2e, ABlockThatFitsInTheOtherByteOrderGetsAHint) {
  ASSERT_EQ(add_node(0), 1);
  RawDsp dsp(0);
  ASSERT_TRUE(dsp.ready());
  const std::uint32_t meant = dsp.dsp_address(0) + 0x1000;
  const QvmanMessage sent = dsp.message_for(__builtin_bswap32(meant));
  ASSERT_EQ(dsp.send(sent), QVSIM_OK);
  ASSERT_TRUE(dsp.wait_reply(sent, kBoundMs));
  ASSERT_TRUE(settle(0));
  std::vector<std::string> diagnostics = lines_with("outside the node's window");
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_NE(diagnostics[0].find(format("block 0x%08x outside the node's window (in the other byte order it is "
                                       "0x%08x, inside the window: do the board's byte order and the "
                                       "DefaultEndianness setting agree?) *** ERROR",
                                       __builtin_bswap32(meant), meant)),
            std::string::npos)
      << diagnostics[0];
  EXPECT_TRUE(recorder().writes().empty());
  QV1IF_remove_node_info(0);
}

INSTANTIATE_TEST_SUITE_P(BothByteOrders, ServeE2e, ::testing::Values(kLittle, kBig),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hce2e
