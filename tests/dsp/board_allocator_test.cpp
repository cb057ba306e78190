// The board allocator's books: alignment, first fit, merging of free neighbours.
#include "dsp/board_allocator.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

using qvdsp::BoardAllocator;

// A request of 100 takes 112 bytes, seven grains of 16. So 4096 bytes give 36 blocks (4032 bytes)
// and leave 64 free.
TEST(BoardAllocator, HandsOutAlignedDisjointBlocksUntilFull) {
  BoardAllocator allocator(4096);
  std::vector<std::uint32_t> offsets;
  std::uint32_t offset = 0;
  while (allocator.allocate(100, &offset)) offsets.push_back(offset);
  ASSERT_EQ(offsets.size(), 4096u / 112);
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    EXPECT_EQ(offsets[i] % BoardAllocator::kGrain, 0u);
    if (i > 0) {
      // Comparing with the previous block alone is enough because a fresh allocator hands out
      // rising offsets.
      EXPECT_GE(offsets[i], offsets[i - 1] + 100);
    }
  }
  EXPECT_EQ(allocator.free_bytes(), 4096u % 112);
}

TEST(BoardAllocator, FreedNeighboursMergeSoThatABigBlockFitsAgain) {
  BoardAllocator allocator(1024);
  std::uint32_t a, b, c, d;
  ASSERT_TRUE(allocator.allocate(256, &a));
  ASSERT_TRUE(allocator.allocate(256, &b));
  ASSERT_TRUE(allocator.allocate(256, &c));
  ASSERT_TRUE(allocator.allocate(256, &d));
  std::uint32_t big;
  EXPECT_FALSE(allocator.allocate(512, &big));
  // Free in an order that merges with the next, then the previous, then both.
  EXPECT_TRUE(allocator.release(c));
  EXPECT_TRUE(allocator.release(a));
  // 512 bytes are free now, but as two pieces of 256 with b between them.
  EXPECT_FALSE(allocator.allocate(512, &big));
  // b closes the gap, so a, b and c become one free block of 768 at a's offset.
  EXPECT_TRUE(allocator.release(b));
  ASSERT_TRUE(allocator.allocate(768, &big));
  EXPECT_EQ(big, a);
  EXPECT_TRUE(allocator.release(big));
  EXPECT_TRUE(allocator.release(d));
  EXPECT_EQ(allocator.free_bytes(), 1024u);
  ASSERT_TRUE(allocator.allocate(1024, &big));
  EXPECT_EQ(big, 0u);
}

TEST(BoardAllocator, RefusesWhatItDidNotHandOut) {
  BoardAllocator allocator(1024);
  std::uint32_t a;
  ASSERT_TRUE(allocator.allocate(32, &a));
  // The address lies inside the block; only a block's own start is accepted.
  EXPECT_FALSE(allocator.release(a + 16));
  EXPECT_TRUE(allocator.release(a));
  EXPECT_FALSE(allocator.release(a));  // twice
  // The refused releases must not have been added to the free bytes.
  EXPECT_EQ(allocator.free_bytes(), 1024u);
}

TEST(BoardAllocator, SizesAtTheEdges) {
  BoardAllocator allocator(1024);
  std::uint32_t a;
  ASSERT_TRUE(allocator.allocate(0, &a));  // a real block, like malloc(0)
  EXPECT_EQ(allocator.free_bytes(), 1024u - BoardAllocator::kGrain);
  EXPECT_FALSE(allocator.allocate(1025, &a));
  // Rounding these sizes up to the grain would wrap in 64 or 32 bits, and a wrapped size could
  // look small enough to fit.
  EXPECT_FALSE(allocator.allocate(SIZE_MAX, &a));
  EXPECT_FALSE(allocator.allocate(0xFFFFFFFFu, &a));
  BoardAllocator odd(1000);  // the tail below the grain is never handed out
  // 62 grains of 16 make 992; the last 8 bytes are not counted as free.
  EXPECT_EQ(odd.free_bytes(), 992u);
}

}  // namespace
