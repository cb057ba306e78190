// A registered node with one block in its memory, served through RPCServ_serve in
// the byte order of the test's parameter.
#ifndef TESTS_RPCSERV_SERVE_FIXTURE_H
#define TESTS_RPCSERV_SERVE_FIXTURE_H

#include <gtest/gtest.h>

#include <cerrno>
#include <initializer_list>

#include "fake_node.h"
#include "rpcserv/allocation.h"
#include "rpcserv/rpcserv.h"

namespace fake {

// Words the DSP side owns: the host never writes them.
inline constexpr std::uint32_t kDspOwnedWords[] = {0, 4, 20, 24, 28, 32, 36, 40, 44, 48, 52};
inline constexpr std::uint32_t kUntouched = 0xD5D5D5D5;
inline constexpr std::uint32_t kStaleError = 0x00000077;
inline constexpr std::uint32_t kStaleResult = 0x12345678;

class ServeTest : public ::testing::TestWithParam<Order> {
 public:
  static constexpr int kNode = 3;
  static constexpr std::uint32_t kBlock = DspMemory::kStart + 0x100;
  static constexpr std::uint32_t kData = DspMemory::kStart + 0x400;

 protected:
  DspMemory dsp{GetParam()};

  void SetUp() override {
    RPCServ_reset();
    reset_log();
    RPCServ_init(recording_callbacks());
    ASSERT_TRUE(register_node(kNode, dsp));
  }
  void TearDown() override {
    RPCServ_reset();
    RPCServ_set_same_byte_order(true);
    rpcserv::testing::fail_allocation_after(-1);
  }

  // The block as a DSP program lays it out before it sends the message.
  void lay_block(std::uint32_t opcode, std::initializer_list<std::uint32_t> args = {}) {
    for (std::uint32_t offset = 0; offset < 84; offset += 4) dsp.put32(kBlock + offset, kUntouched);
    dsp.put32(kBlock + word::state, 0);
    dsp.put32(kBlock + word::opcode, opcode);
    dsp.put32(kBlock + word::error, kStaleError);
    dsp.put32(kBlock + word::result, kStaleResult);
    int n = 1;
    for (std::uint32_t value : args) dsp.put32(kBlock + word::arg(n++), value);
  }

  // The block address as the message carries it: in the DSP's byte order.
  std::uint32_t message_word(std::uint32_t address) const {
    return GetParam() == Order::same ? address : __builtin_bswap32(address);
  }

  std::int32_t serve(std::uint32_t block = kBlock, int node = kNode) {
    return RPCServ_serve(message_word(block), node);
  }

  std::uint32_t state() { return dsp.get32(kBlock + word::state); }
  std::uint32_t opcode() { return dsp.get32(kBlock + word::opcode); }
  std::uint32_t error() { return dsp.get32(kBlock + word::error); }
  std::int32_t result() { return static_cast<std::int32_t>(dsp.get32(kBlock + word::result)); }
  std::uint32_t arg(int n) { return dsp.get32(kBlock + word::arg(n)); }

  void expect_dsp_words_untouched() {
    for (std::uint32_t offset : kDspOwnedWords) {
      EXPECT_EQ(dsp.get32(kBlock + offset), kUntouched) << "word at " << offset;
    }
  }
};

inline std::string order_param_name(const ::testing::TestParamInfo<Order>& info) {
  return order_name(info.param);
}

}  // namespace fake

#define INSTANTIATE_BOTH_ORDERS(Suite)                                               \
  INSTANTIATE_TEST_SUITE_P(ByteOrder, Suite,                                         \
                           ::testing::Values(fake::Order::same, fake::Order::other), \
                           fake::order_param_name)

#endif
