// The frame around every service: reaching the block, not-served opcodes, the
// final state and the completion handshake, and blocks that cannot be reached.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "rpcserv/hostcall_block.h"
#include "rpcserv/opcode_table.h"
#include "serve_fixture.h"

namespace {

using fake::DspMemory;
using fake::ServeTest;

// Tests what surrounds a service: locating the 84-byte block inside a node's window, marking it in
// service, dispatching on the opcode, storing the final state and finishing the opcode handshake.
// Most cases lay a block through the fixture and inspect its words after serve(); for blocks that
// cannot be reached they compare a snapshot of the whole memory instead. Plain tests at the end
// cover a window at the top of the address space, the opcode table, and the handshake against a
// thread that keeps overwriting the opcode word.
class DispatcherTest : public ServeTest {};

TEST_P(DispatcherTest, OpcodesNotServedAnswerNotImplemented) {
  // Reserved numbers and values past the table.
  const std::uint32_t opcodes[] = {10, 12, 13, 14, 15, 21, 59, 60, 0x100, 0xFFFFFFFF};
  for (std::uint32_t op : opcodes) {
    SCOPED_TRACE(op);
    lay_block(op, {1, 2, 3});
    EXPECT_EQ(serve(), 1);
    // An opcode without a service ends with state 0 and error 39, and the result word is not
    // written at all.
    EXPECT_EQ(state(), 0u);
    EXPECT_EQ(error(), 39u);
    EXPECT_EQ(static_cast<std::uint32_t>(result()), fake::kStaleResult);
    EXPECT_EQ(opcode(), op);  // the handshake restored it
    expect_dsp_words_untouched();
  }
  EXPECT_TRUE(fake::log().calls.empty());
}

TEST_P(DispatcherTest, ServedOpcodeEndsDoneWithItsOpcodeRestored) {
  lay_block(2, {7});  // HC_ISATTY
  fake::log().answer = 1;
  EXPECT_EQ(serve(), 1);
  EXPECT_EQ(state(), 1u);
  EXPECT_EQ(opcode(), 2u);
  EXPECT_EQ(result(), 1);
  EXPECT_EQ(fake::log().handle, 7u);
  expect_dsp_words_untouched();
}

TEST_P(DispatcherTest, DoneAndResultAreStoredInTheDspsOrder) {
  lay_block(2, {7});
  fake::log().answer = 100;
  serve();
  const bool other = GetParam() == fake::Order::other;
  // bytes_at shows the bytes in memory order: 1 is stored as 00 00 00 01 for the other order and
  // as 01 00 00 00 for the host's. The result 100 is 0x64 and moves the same way.
  EXPECT_EQ(dsp.bytes_at(kBlock + fake::word::state), other ? 0x00000001u : 0x01000000u);
  EXPECT_EQ(dsp.bytes_at(kBlock + fake::word::result), other ? 0x00000064u : 0x64000000u);
}

TEST_P(DispatcherTest, InServiceMarkIsThePlainHostValue) {
  lay_block(2);
  EXPECT_TRUE(RPCServ_mark_in_service(message_word(kBlock), kNode));
  // 02 00 00 00 whatever the DSP's order: a big-endian DSP reads 0x02000000.
  EXPECT_EQ(dsp.bytes_at(kBlock + fake::word::state), 0x02000000u);
  EXPECT_EQ(RPCServ_map_hostcall(message_word(kBlock), kNode), dsp.host(kBlock));
}

TEST_P(DispatcherTest, BlockOutsideTheWindowIsNotTouched) {
  // The block needs 84 bytes. At kStart - 84 it ends just before the window, at kEnd - 83 its last
  // byte falls outside, and 0xFFFFFFF0 + 84 wraps past 2^32 to 0x44.
  const std::uint32_t addresses[] = {
      0,
      DspMemory::kStart - 84,
      DspMemory::kStart - 4,
      DspMemory::kEnd - 83,
      DspMemory::kEnd - 4,
      DspMemory::kEnd,
      0xFFFFFFF0,
  };
  dsp.fill(0x3C);
  const auto before = dsp.snapshot();
  for (std::uint32_t address : addresses) {
    SCOPED_TRACE(address);
    // A new capture for each address, so the line count below covers just the three calls made for
    // it.
    fake::DebugCapture capture;
    EXPECT_EQ(serve(address), 1);
    EXPECT_FALSE(RPCServ_mark_in_service(message_word(address), kNode));
    EXPECT_EQ(RPCServ_map_hostcall(message_word(address), kNode), nullptr);
    EXPECT_TRUE(capture.contains("not inside the node's window")) << capture.text();
    EXPECT_TRUE(capture.contains("rpcserv(")) << capture.text();
    const std::string text = capture.text();
    // Three calls fail on this address but only one line appears, so a bad block does not fill the
    // log three times over.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << "one line per bad block";
  }
  EXPECT_EQ(dsp.snapshot(), before);
}

TEST_P(DispatcherTest, BlockOfAnUnregisteredNodeIsNotTouched) {
  lay_block(2, {7});
  const auto before = dsp.snapshot();
  fake::DebugCapture capture;
  // Two numbers that were not registered, then the fixture's own node once it has been removed.
  EXPECT_EQ(serve(kBlock, 4), 1);
  EXPECT_EQ(serve(kBlock, 99), 1);
  RPCServ_remove_node_info(kNode);
  EXPECT_EQ(serve(), 1);  // a request after the node's removal
  EXPECT_FALSE(RPCServ_mark_in_service(message_word(kBlock), kNode));
  EXPECT_EQ(dsp.snapshot(), before);
  EXPECT_TRUE(capture.contains("not registered"));
  EXPECT_TRUE(fake::log().calls.empty());
}

// The shared threads' one call marks and serves a block it reaches, and leaves
// one it cannot reach (outside the window, or of a node not registered) as it
// was, without a line: the caller reports it.
TEST_P(DispatcherTest, MarkAndServeServesWhatItReachesAndTouchesNothingElse) {
  lay_block(2, {7});
  fake::log().answer = 1;
  EXPECT_EQ(RPCServ_mark_and_serve_shared(message_word(kBlock), kNode), 1);
  EXPECT_EQ(state(), 1u);
  EXPECT_EQ(result(), 1);
  EXPECT_EQ(fake::log().handle, 7u);

  struct Case {
    const char* name;
    std::uint32_t address;
    std::int32_t node;
  };
  // Overwrites the block just served with a pattern, so any later write to the memory differs from
  // the snapshot.
  dsp.fill(0x3C);
  const auto before = dsp.snapshot();
  for (const Case& c : {Case{"address 0", 0, kNode}, Case{"past the window's end", DspMemory::kEnd - 4, kNode},
                        Case{"another node's number", kBlock, 99}}) {
    SCOPED_TRACE(c.name);
    fake::DebugCapture capture;
    EXPECT_EQ(RPCServ_mark_and_serve_shared(message_word(c.address), c.node), kNotReached);
    EXPECT_EQ(capture.text(), "");
  }
  RPCServ_remove_node_info(kNode);
  // The very block that was served at the start is no longer reached, because its node is gone.
  EXPECT_EQ(RPCServ_mark_and_serve_shared(message_word(kBlock), kNode), kNotReached);
  EXPECT_EQ(dsp.snapshot(), before);
}

TEST_P(DispatcherTest, MissingCallbackAnswersNotImplemented) {
  // Replaces the recording callbacks with an empty set, so the opcode has a service but no host
  // function behind it.
  RPCServ_init(CrtCallbacks{});
  lay_block(2, {7});
  serve();
  // Unlike a reserved opcode, this request ends as done, with state 1 and result -1; only the
  // error 39 is the same.
  EXPECT_EQ(state(), 1u);
  EXPECT_EQ(result(), -1);
  EXPECT_EQ(error(), 39u);
}

TEST_P(DispatcherTest, MisalignedBlockIsServed) {
  // One byte past the aligned block, so every word of it straddles a 4-byte boundary. The words
  // are put by hand at the shifted address.
  const std::uint32_t block = kBlock + 1;
  dsp.put32(block + fake::word::opcode, 2);
  dsp.put32(block + fake::word::arg(1), 7);
  fake::log().answer = 1;
  EXPECT_EQ(serve(block), 1);
  EXPECT_EQ(fake::log().handle, 7u);
  EXPECT_EQ(dsp.get32(block + fake::word::state), 1u);
  EXPECT_EQ(dsp.get32(block + fake::word::result), 1u);
}

INSTANTIATE_BOTH_ORDERS(DispatcherTest);

TEST(Dispatcher, WindowEndingAtTheTopOfTheAddressSpace) {
  // A window whose end is 2^32 is registered with end 0.
  alignas(4) static std::uint8_t memory[0x1000];
  constexpr std::uint32_t kTopStart = 0xFFFFF000;
  RPCServ_reset();
  fake::reset_log();
  RPCServ_init(fake::recording_callbacks());
  RPCServ_set_same_byte_order(true);
  ASSERT_EQ(RPCServ_add_node_info(1, 0, nullptr, 1, 2, 3, memory, kTopStart, 0, nullptr, nullptr),
            1);

  // This is 0xFFFFFFAC, offset 0xFAC in the array; 0xFAC + 84 = 0x1000, exactly the array's size.
  const std::uint32_t last_block = 0xFFFFFFFF - 84 + 1;  // its last byte is the window's
  std::uint8_t* host = memory + (last_block - kTopStart);
  const std::uint32_t isatty = 2;
  std::memcpy(host + fake::word::opcode, &isatty, 4);
  EXPECT_EQ(RPCServ_serve(last_block, 1), 1);
  EXPECT_EQ(fake::log().calls.size(), 1u);
  std::uint32_t state = 0;
  std::memcpy(&state, host + fake::word::state, 4);
  EXPECT_EQ(state, 1u);

  fake::DebugCapture capture;
  // 0xFFFFFFB0 + 84 is 4 past 2^32. Computed in 32 bits the end would be the small number 4, so
  // the check must not rely on a wrapped sum.
  EXPECT_EQ(RPCServ_serve(last_block + 4, 1), 1);  // would wrap past 2^32
  EXPECT_TRUE(capture.contains("not inside"));
  RPCServ_reset();
}

TEST(OpcodeTable, FamiliesOfTheServedAndReservedOpcodes) {
  for (const rpcserv::OpcodeRow& row : rpcserv::gOpcodeTable) {
    SCOPED_TRACE(row.name);
    const bool reserved =
        row.number == 10 || (row.number >= 12 && row.number <= 15) || row.number == 21;
    EXPECT_EQ(row.family == rpcserv::Family::reserved, reserved);
    if (row.family == rpcserv::Family::descriptor) {
      // The dispatcher needs a function for a descriptor row, so a row added without one fails
      // here.
      EXPECT_NE(row.service, nullptr);
    }
  }
  // 59 is the first number past the table, and the lookup answers null for it.
  EXPECT_EQ(rpcserv::find_opcode(59), nullptr);
  EXPECT_STREQ(rpcserv::find_opcode(27)->name, "HC_WRITE_RAW");
}

// The opcode word of a block whose DSP side keeps writing it.
class StubbornDsp {
 public:
  // The word must be aligned to 4 bytes, as atomic_ref requires. The thread starts in the
  // constructor's body, when stop_ is already initialised.
  explicit StubbornDsp(std::uint8_t* word) : word_(reinterpret_cast<std::uint32_t*>(word)) {
    thread_ = std::thread([this] {
      while (!stop_.load()) std::atomic_ref<std::uint32_t>(*word_).store(0x55);
    });
  }
  // Stops and joins the writer, so it cannot touch the word after this object is gone; the memory
  // must outlive the object.
  ~StubbornDsp() {
    stop_.store(true);
    thread_.join();
  }

 private:
  std::uint32_t* word_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(Handshake, LeavesTheOpcodeAsItWas) {
  alignas(4) std::uint8_t word[4] = {0x12, 0x34, 0x56, 0x78};
  EXPECT_TRUE(rpcserv::opcode_handshake(word));
  EXPECT_EQ(word[0], 0x12);
  EXPECT_EQ(word[3], 0x78);
  alignas(4) std::uint8_t misaligned[8] = {0, 0x12, 0x34, 0x56, 0x78};
  // Starts at index 1, so the handshake also has to work on a word that is not aligned.
  EXPECT_TRUE(rpcserv::opcode_handshake(misaligned + 1));
  EXPECT_EQ(misaligned[1], 0x12);
}

TEST(Handshake, WaitGivesUpOnAWordThatNeverComesBack) {
  alignas(4) std::uint8_t word[4] = {1, 2, 3, 4};
  // Nobody changes the word, so waiting for 0 can only end by the 20 ms limit.
  EXPECT_FALSE(rpcserv::wait_for_word(word, 0, std::chrono::milliseconds(20)));
  // The bytes 1, 2, 3, 4 read as 0x04030201 on a little-endian host, so this wait succeeds.
  EXPECT_TRUE(rpcserv::wait_for_word(word, 0x04030201, std::chrono::milliseconds(20)));
}

TEST(Handshake, ServerReturnsWhileTheDspKeepsWritingTheOpcode) {
  fake::DspMemory memory(fake::Order::same);
  RPCServ_reset();
  ASSERT_TRUE(fake::register_node(2, memory));
  const std::uint32_t block = DspMemory::kStart + 0x40;
  // 10 is reserved and the writer's 0x55 lies past the table, so whichever the server reads, no
  // callback is needed.
  memory.put32(block + fake::word::opcode, 10);
  fake::DebugCapture capture;  // a give-up line, if it comes, stays out of the log
  {
    // The inner scope ends the writer thread before the server is reset and before the memory is
    // destroyed.
    StubbornDsp dsp(memory.host(block + fake::word::opcode));
    // The test is that this call returns at all: the restored opcode may be overwritten at any
    // moment, so an unbounded wait for it could hang the server.
    EXPECT_EQ(RPCServ_serve(block, 2), 1);
  }
  RPCServ_reset();
}

}  // namespace
