/*
 * Copies a zero-terminated string out of DSP memory into a host buffer, and writes such a copy
 * back to the address it came from. Both directions go byte by byte with relaxed atomics and touch
 * only memory that the window's span has approved.
 */
#include "rpcserv/dsp_string.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "rpcserv/allocation.h"

namespace rpcserv {
namespace {

// One byte of DSP memory, read once. Relaxed atomic: the DSP side may write it
// at the same moment.
char load_byte(const std::uint8_t* p) {
  return static_cast<char>(
      std::atomic_ref<std::uint8_t>(*const_cast<std::uint8_t*>(p)).load(std::memory_order_relaxed));
}

}  // namespace

DspString DspString::copy(const DspWindow& window, std::uint32_t address, std::size_t limit) {
  const std::uint8_t* first = window.span(address, 1);
  if (first == nullptr || limit == 0) return DspString(Status::bad_address);
  // The span above proved that the address is inside, so the subtraction cannot go below zero.
  const std::uint64_t room = window.size() - (address - window.dsp_start());
  const std::size_t capacity = static_cast<std::size_t>(std::min<std::uint64_t>(room, limit));

  DspString result(Status::copied);
  // The limit decides, not the string: above 4096 even a short string is copied to the heap.
  if (limit > sizeof(result.inline_)) {
    result.heap_.reset(allocate_array<char>(capacity));
    if (!result.heap_) return DspString(Status::no_memory);
  }
  char* text = result.data();
  for (std::size_t i = 0; i < capacity; ++i) {
    const char c = load_byte(first + i);
    text[i] = c;
    if (c == '\0') {
      result.length_ = i;
      result.address_ = address;
      return result;
    }
  }
  // With 100 bytes left, a limit of 100 gives bad_address and a limit of 64 too_long.
  return DspString(capacity == room ? Status::bad_address : Status::too_long);
}

bool DspString::store(const DspWindow& window) const {
  if (status_ != Status::copied) return false;
  std::uint8_t* target = window.span(address_, length_ + 1);
  if (target == nullptr) return false;
  // Runs to the length first copied, even if a host call has since put an earlier zero in the
  // text.
  for (std::size_t i = 0; i <= length_; ++i) {
    std::atomic_ref<std::uint8_t>(target[i]).store(static_cast<std::uint8_t>(c_str()[i]),
                                                   std::memory_order_relaxed);
  }
  return true;
}

}  // namespace rpcserv
