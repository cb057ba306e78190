// The clock, the program's arguments, its exit, the hooks and the empty
// services.
#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include "fs_fixture.h"
#include "rpcserv/allocation.h"
#include "rpcserv/node_registry.h"

namespace fstest {
namespace {

using fake::log;

class ProcessServicesTest : public FsTest {
 protected:
  // Registers the fixture's node again, with arguments or a terminate callback.
  void reregister(std::vector<const char*> args) {
    RPCServ_reset();
    ASSERT_TRUE(fake::register_node(kNode, dsp, std::move(args)));
  }
  static void record_termination(void*) { log().calls.push_back("terminate"); }
  void reregister_with_termination() {
    RPCServ_reset();
    ASSERT_EQ(RPCServ_add_node_info(kNode, 0, nullptr, 1, 2, 3, dsp.base(), DspMemory::kStart,
                                    DspMemory::kEnd, record_termination, nullptr),
              1);
  }
};

TEST_P(ProcessServicesTest, TimeWithoutAWord) {
  const auto before = static_cast<std::int32_t>(std::time(nullptr));
  errno = 0;
  call(kTime, {0});
  const auto after = static_cast<std::int32_t>(std::time(nullptr));
  EXPECT_GE(result(), before);
  EXPECT_LE(result(), after);
  EXPECT_EQ(error(), 0u);
  EXPECT_EQ(state(), 1u);
}

TEST_P(ProcessServicesTest, TimeIntoAWordInTheDspsOrder) {
  const auto before = static_cast<std::int32_t>(std::time(nullptr));
  dsp.put32(kText1, 0);
  call(kTime, {kText1});
  EXPECT_GE(result(), before);
  EXPECT_EQ(dsp.get32(kText1), static_cast<std::uint32_t>(result()));
}

TEST_P(ProcessServicesTest, TimeWordOutsideTheWindow) {
  call(kTime, {DspMemory::kEnd - 2});
  EXPECT_EQ(result(), -1);
  EXPECT_EQ(error(), kEFAULT);
}

TEST_P(ProcessServicesTest, ArgumentsAbAndC) {
  reregister({"ab", "c"});
  call(kArgsize, {0});
  EXPECT_EQ(result(), 2);
  EXPECT_EQ(arg(1), 5u);
  EXPECT_EQ(error(), 0u);

  fill_destination();
  lay_block(kArgcopy);
  dsp.put32(kBlock + fake::word::result, kDestination);
  serve();
  EXPECT_EQ(bytes_at(kDestination, 6), std::string("ab\0c\0\xEE", 6));
  EXPECT_EQ(static_cast<std::uint32_t>(result()), kDestination);
  EXPECT_EQ(error(), 0u);
  EXPECT_EQ(state(), 1u);
  expect_dsp_words_untouched();
}

TEST_P(ProcessServicesTest, NoArgumentsAndAMissingVectorReadAlike) {
  for (bool vector_lost : {false, true}) {
    SCOPED_TRACE(vector_lost ? "the copy of the vector failed" : "no arguments");
    if (vector_lost) rpcserv::testing::fail_allocation_after(0);
    reregister(vector_lost ? std::vector<const char*>{"ab", "c"} : std::vector<const char*>{});
    rpcserv::testing::fail_allocation_after(-1);
    call(kArgsize, {0x77});
    EXPECT_EQ(result(), 0);
    EXPECT_EQ(arg(1), 0u);
    EXPECT_EQ(error(), 0u);

    // Nothing to write: not even a destination is needed.
    lay_block(kArgcopy);
    dsp.put32(kBlock + fake::word::result, 0);
    serve();
    EXPECT_EQ(result(), 0);
    EXPECT_EQ(error(), 0u);
  }
}

TEST_P(ProcessServicesTest, ArgcopyIntoABufferThatLeavesTheWindow) {
  reregister({"ab", "c"});
  const auto before = dsp.snapshot();
  lay_block(kArgcopy);
  const std::uint32_t tail = DspMemory::kEnd - 4;  // one byte short
  dsp.put32(kBlock + fake::word::result, tail);
  serve();
  EXPECT_EQ(result(), -1);
  EXPECT_EQ(error(), kEFAULT);
  EXPECT_EQ(bytes_at(tail, 4), std::string(before.end() - 4, before.end()));
}

TEST_P(ProcessServicesTest, ExitRemovesTheNodeThenReportsTheCode) {
  reregister_with_termination();
  lay_block(kExit);
  dsp.put32(kBlock + fake::word::result, 3);
  EXPECT_EQ(serve(), 1);
  // The terminate callback is what tells the message server to send no reply.
  EXPECT_EQ(log().calls, (std::vector<std::string>{"terminate", "ExitCodeFunc"}));
  EXPECT_EQ(log().exit_node, kNode);
  EXPECT_EQ(log().exit_code, 3);
  EXPECT_EQ(error(), 0u);
  EXPECT_EQ(state(), 1u);
  EXPECT_EQ(opcode(), kExit);
  EXPECT_EQ(result(), 3);
  EXPECT_EQ(rpcserv::registered_node(kNode), nullptr);

  // The host's own removal afterwards does nothing more.
  RPCServ_remove_node_info(kNode);
  EXPECT_EQ(log().calls.size(), 2u);
}

TEST_P(ProcessServicesTest, ExitCodeIsSigned) {
  lay_block(kExit);
  dsp.put32(kBlock + fake::word::result, 0xFFFFFFFF);
  serve();
  EXPECT_EQ(log().exit_code, -1);
}

TEST_P(ProcessServicesTest, Hook24ConvertsTheCountedPairsInPlace) {
  const std::uint32_t words[] = {1, 2, 3, 4, 5, 6};
  for (std::uint32_t i = 0; i < 6; ++i) dsp.put32(kText1 + 4 * i, words[i]);
  call(kHook24, {0x99, kText1, 2});
  EXPECT_EQ(result(), 0);
  EXPECT_EQ(arg(3), 2u);
  EXPECT_EQ(error(), fake::kStaleError);
  EXPECT_EQ(state(), 1u);
  const bool other = GetParam() == fake::Order::other;
  for (std::uint32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(dsp.get32(kText1 + 4 * i), other ? __builtin_bswap32(words[i]) : words[i]);
  }
  EXPECT_EQ(dsp.get32(kText1 + 16), 5u);  // past the count
  EXPECT_EQ(dsp.get32(kText1 + 20), 6u);
  expect_dsp_words_untouched();
}

TEST_P(ProcessServicesTest, Hook24PairsMustLieInTheWindowForTheirWholeCount) {
  const struct {
    std::uint32_t pairs, count;
    std::int32_t result;
  } cases[] = {
      {0, 0, 0},                     // no pairs, no address needed
      {0, 1, -1},                    // a pair at address 0
      {DspMemory::kEnd - 8, 1, 0},   // the last pair of the window
      {DspMemory::kEnd - 8, 2, -1},  // one pair too many
      {kText1, 0x20000000, -1},      // 4 GiB of pairs
      {kText1, 0xFFFFFFFF, -1},      // a count whose size passes 32 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.pairs << " " << c.count);
    call(kHook24, {0, c.pairs, c.count});
    EXPECT_EQ(result(), c.result);
    EXPECT_EQ(error(), fake::kStaleError);
    EXPECT_EQ(arg(3), c.count);
  }
}

TEST_P(ProcessServicesTest, Hook25WritesNothing) {
  call(kHook25, {1, 2, 3});
  EXPECT_EQ(static_cast<std::uint32_t>(result()), fake::kStaleResult);
  EXPECT_EQ(error(), fake::kStaleError);
  EXPECT_EQ(state(), 1u);
  expect_dsp_words_untouched();
}

TEST_P(ProcessServicesTest, StubsAnswerZeroWithErrnoAsItStands) {
  for (std::uint32_t op : {kStub31, kStub32}) {
    SCOPED_TRACE(op);
    errno = ENOENT;
    call(op, {0x1234});
    EXPECT_EQ(result(), 0);
    EXPECT_EQ(error(), 2u);
    EXPECT_EQ(state(), 1u);
  }
}

INSTANTIATE_BOTH_ORDERS(ProcessServicesTest);

}  // namespace
}  // namespace fstest
