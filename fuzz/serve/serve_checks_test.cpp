// The serve target's own checks must catch what they are there for, or a fuzz
// run that finds nothing proves nothing: a byte written one past a buffer, a
// word of the block the host never writes, in either byte order; and its
// input layout must read back what the seed generator wrote.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dsp/qvdsp.h"
#include "fuzz/serve/serve_input.h"
#include "fuzz/serve/write_regions.h"

namespace {

namespace serve = crt_fuzz::serve;

constexpr std::uint32_t kStart = 0x1000;
constexpr std::uint32_t kBlock = kStart + 16;
constexpr std::uint32_t kBuffer = kStart + 256;

// `address` is a DSP address; its four bytes must lie inside the window that starts at kStart.
void put32(std::vector<std::uint8_t>& window, std::uint32_t address, std::uint32_t value,
           bool same) {
  const std::uint32_t laid = same ? value : __builtin_bswap32(value);
  std::memcpy(window.data() + (address - kStart), &laid, 4);
}

// A window with an HC_READ block of 32 bytes into kBuffer.
std::vector<std::uint8_t> read_block(bool same) {
  std::vector<std::uint8_t> window(1024, 0);
  // Offsets 64 and 68 are arg2 and arg3, from which writable_spans takes the buffer's address and
  // length.
  put32(window, kBlock + 12, QV_HC_READ, same);
  put32(window, kBlock + 64, kBuffer, same);
  put32(window, kBlock + 68, 32, same);
  return window;
}

// The parameter is true when DSP and host share a byte order. With false, the length 32 lies as
// 0x20000000; read unswapped, it would stretch the region to the window's end and let kBuffer + 32
// pass.
class WriteRegions : public ::testing::TestWithParam<bool> {};

TEST_P(WriteRegions, AllowTheBufferAndTheHostsWordsOnly) {
  const bool same = GetParam();
  const std::vector<std::uint8_t> window = read_block(same);
  const serve::WindowView before(window, kStart, same);
  const serve::WritableSpans spans =
      serve::writable_spans(before, kBlock, serve::Outcome::served, 0);

  struct Case {
    std::uint32_t address;
    bool allowed;
  };
  // The buffer's span is half-open, 0x1100 to 0x1120, so kBuffer + 31 is its last byte. The words
  // at 8, 16 and 56 are state, error and result; the one at 60 is arg1, which a read leaves alone.
  const Case cases[] = {
      {kBuffer, true},      {kBuffer + 31, true}, {kBuffer + 32, false}, {kBuffer - 1, false},
      {kBlock + 8, true},   {kBlock + 16, true},  {kBlock + 56, true},   {kBlock + 0, false},
      {kBlock + 20, false}, {kBlock + 52, false}, {kBlock + 60, false},
  };
  for (const Case& c : cases) {
    // A fresh copy leaves a single differing byte, so no earlier case can decide this one.
    std::vector<std::uint8_t> after = window;
    after[c.address - kStart] ^= 0xFF;
    EXPECT_EQ(serve::stray_write(before, after, spans).has_value(), !c.allowed)
        << std::hex << c.address;
  }
}

TEST_P(WriteRegions, AllowNothingForAnUntouchedBlock) {
  const bool same = GetParam();
  const std::vector<std::uint8_t> window = read_block(same);
  const serve::WindowView before(window, kStart, same);
  std::vector<std::uint8_t> after = window;
  // The state word was zero, so 1 is a real change. A served block may write here; only the
  // outcome makes it stray.
  after[kBlock + 8 - kStart] = 1;
  EXPECT_TRUE(serve::stray_write(
      before, after, serve::writable_spans(before, kBlock, serve::Outcome::untouched, 0)));
}

INSTANTIATE_TEST_SUITE_P(BothByteOrders, WriteRegions, ::testing::Bool());

TEST(ServeInput, ReadsBackWhatWasWritten) {
  const std::vector<std::uint8_t> contents = {1, 2, 3};
  serve::ServeInput input;
  input.flags = serve::kOtherByteOrder | serve::kMarkInService;
  input.node_number = 9;
  input.dsp_start = 0x80000000;
  // The last offset wraps to 0x7FFFFFF0, just below the window, and must come back unclipped.
  input.block_offsets = {16, 104, 0xFFFFFFF0};
  input.links = {{}, serve::link_from(0), serve::link_from(1, serve::kLinkResult)};
  input.contents = contents;
  const std::vector<std::uint8_t> bytes = serve::encode_serve_input(input);
  // `read.contents` is a view into `bytes`, which has to outlive it.
  const serve::ServeInput read = serve::parse_serve_input(bytes);
  EXPECT_EQ(read.flags, input.flags);
  EXPECT_EQ(read.node_number, 9);
  EXPECT_EQ(read.dsp_start, 0x80000000u);
  EXPECT_EQ(read.block_offsets, input.block_offsets);
  EXPECT_EQ(read.links, input.links);
  EXPECT_EQ(std::vector<std::uint8_t>(read.contents.begin(), read.contents.end()), contents);
  EXPECT_FALSE(read.same_byte_order());
}

TEST(ServeInput, ReadsAShortInputAsIfZerosFollowed) {
  // Count byte 2 gives 1 + 2 = 3 blocks, and 33 % 32 gives node 1. The header takes all three
  // bytes, leaving no contents.
  const std::vector<std::uint8_t> bytes = {0, 2, 33};
  const serve::ServeInput read = serve::parse_serve_input(bytes);
  EXPECT_EQ(read.block_offsets, (std::vector<std::uint32_t>{0, 0, 0}));
  EXPECT_EQ(read.node_number, 1);
  EXPECT_TRUE(read.contents.empty());
}

}  // namespace
