// Allocations in board memory, by offset from the board's start. The books are
// kept in the program's own memory, so that nothing the host writes into board
// memory can upset them.
#ifndef DSP_BOARD_ALLOCATOR_H
#define DSP_BOARD_ALLOCATOR_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <unordered_map>

namespace qvdsp {

class BoardAllocator {
 public:
  static constexpr std::uint32_t kGrain = 16;

  explicit BoardAllocator(std::uint32_t size);
  // A block of at least `size` bytes at a multiple of kGrain; false when none is free.
  bool allocate(std::size_t size, std::uint32_t* offset);
  // False for an offset that is not the start of an allocation.
  bool release(std::uint32_t offset);
  std::uint32_t free_bytes() const;

 private:
  mutable std::mutex mutex_;
  // Guarded by mutex_: free runs by offset (neighbours always merged) and
  // allocations by offset, both as lengths.
  std::map<std::uint32_t, std::uint32_t> free_;
  std::unordered_map<std::uint32_t, std::uint32_t> used_;
};

}  // namespace qvdsp

#endif
