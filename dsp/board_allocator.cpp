/*
 * Hands out offsets by first fit, in whole grains, without touching the memory itself. Free runs
 * and used blocks sit in two maps from offset to length, guarded by one mutex. Releasing joins
 * neighbours, so no two free runs ever touch.
 */
#include "dsp/board_allocator.h"

namespace qvdsp {

BoardAllocator::BoardAllocator(std::uint32_t size) {
  std::uint32_t usable = size - size % kGrain;
  if (usable > 0) free_.emplace(0, usable);
}

bool BoardAllocator::allocate(std::size_t size, std::uint32_t* offset) {
  // Keeps the rounding up below from overflowing 32 bits. A size of zero still takes one grain, so
  // its offset is its own.
  if (size > 0xFFFFFFFFu - kGrain) return false;
  std::uint32_t length = static_cast<std::uint32_t>(size == 0 ? kGrain : (size + kGrain - 1) / kGrain * kGrain);
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = free_.begin(); it != free_.end(); ++it) {
    if (it->second < length) continue;
    std::uint32_t start = it->first;
    std::uint32_t rest = it->second - length;
    free_.erase(it);
    if (rest > 0) free_.emplace(start + length, rest);
    used_.emplace(start, length);
    *offset = start;
    return true;
  }
  return false;
}

bool BoardAllocator::release(std::uint32_t offset) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto used = used_.find(offset);
  // Only the exact start of a block in use is accepted; a second release returns false.
  if (used == used_.end()) return false;
  std::uint32_t start = offset;
  std::uint32_t length = used->second;
  used_.erase(used);
  // Releasing 16..32 between free runs 0..16 and 32..64 leaves one run, 0..64.
  auto next = free_.lower_bound(start);
  if (next != free_.end() && next->first == start + length) {
    length += next->second;
    next = free_.erase(next);
  }
  if (next != free_.begin()) {
    auto previous = std::prev(next);
    if (previous->first + previous->second == start) {
      start = previous->first;
      length += previous->second;
      free_.erase(previous);
    }
  }
  free_.emplace(start, length);
  return true;
}

// The sum may be split over several runs, so an allocation of this size can still fail.
std::uint32_t BoardAllocator::free_bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::uint32_t total = 0;
  for (const auto& run : free_) total += run.second;
  return total;
}

}  // namespace qvdsp
