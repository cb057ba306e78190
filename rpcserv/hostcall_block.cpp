#include "rpcserv/hostcall_block.h"

#include <atomic>
#include <thread>

#include "rpcserv/byte_order.h"
#include "rpcserv/diagnostics.h"
#include "rpcserv/waiting_requests.h"
#include "rpcserv/word_access.h"

namespace rpcserv {
namespace {

constexpr int kSpinReads = 256;
constexpr std::uint32_t kCacheLine = 64;

using Clock = std::chrono::steady_clock;

// A wait's deadline, read from the clock only once a wait is needed: the first
// reads nearly always find the word as expected, and a handshake then costs no
// clock read.
class LazyDeadline {
 public:
  explicit LazyDeadline(std::chrono::nanoseconds limit) : limit_(limit) {}
  bool passed() {
    const Clock::time_point now = Clock::now();
    if (!set_) {
      deadline_ = now + limit_;
      set_ = true;
    }
    return now >= deadline_;
  }

 private:
  std::chrono::nanoseconds limit_;
  bool set_ = false;
  Clock::time_point deadline_{};
};

// Reads the word until it holds `expected`; false once the deadline has passed.
bool wait_for(const std::uint8_t* word, std::uint32_t expected, LazyDeadline& deadline) {
  for (int i = 0; i < kSpinReads; ++i) {
    if (word_access::load<std::uint32_t>(word) == expected) return true;
  }
  while (word_access::load<std::uint32_t>(word) != expected) {
    if (deadline.passed()) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace

bool wait_for_word(const std::uint8_t* word, std::uint32_t expected,
                   std::chrono::nanoseconds limit) {
  LazyDeadline deadline(limit);
  return wait_for(word, expected, deadline);
}

// The limit counts from the first read that did not find the word as expected.
bool opcode_handshake(std::uint8_t* opcode_word, std::chrono::nanoseconds limit) {
  const std::uint32_t kept = word_access::load<std::uint32_t>(opcode_word);
  word_access::store<std::uint32_t>(opcode_word, 0);
  LazyDeadline deadline(limit);
  // Nearly always each first read finds the word as written: no wait is set up.
  if (word_access::load<std::uint32_t>(opcode_word) != 0) {
    const bool cleared = wait_for(opcode_word, 0, deadline);
    word_access::store<std::uint32_t>(opcode_word, kept);
    return cleared && wait_for(opcode_word, kept, deadline);
  }
  word_access::store<std::uint32_t>(opcode_word, kept);
  return word_access::load<std::uint32_t>(opcode_word) == kept || wait_for(opcode_word, kept, deadline);
}

std::optional<HostCallBlock> HostCallBlock::map(const DspWindow& window,
                                                std::uint32_t dsp_address) {
  auto span = window.record(dsp_address, kHostCallSize);
  if (!span) return std::nullopt;
  // The DSP side has just written the block from another processor: ask for
  // all its cache lines at once rather than one after the other as the words
  // are read.
  const std::uint8_t* host = span->data();
  for (std::uint32_t offset = 0; offset < kHostCallSize; offset += kCacheLine) __builtin_prefetch(host + offset, 1);
  __builtin_prefetch(host + kHostCallSize - 1, 1);
  return HostCallBlock(*span);
}

void HostCallBlock::read_all(std::array<std::uint32_t, kHostCallWords>& words) const {
  const std::uint8_t* base = span_.data();  // all kHostCallSize bytes checked by map
  const bool same = same_byte_order();
  // The alignment and the byte order hold for every word: decided once, not per word.
  if (word_access::aligned<std::uint32_t>(base)) {
    auto* aligned = reinterpret_cast<std::uint32_t*>(const_cast<std::uint8_t*>(base));
    if (same) {
      for (std::size_t i = 0; i < words.size(); ++i) words[i] = std::atomic_ref<std::uint32_t>(aligned[i]).load();
    } else {
      for (std::size_t i = 0; i < words.size(); ++i) {
        words[i] = byte_swap32(std::atomic_ref<std::uint32_t>(aligned[i]).load());
      }
    }
    return;
  }
  for (std::size_t i = 0; i < words.size(); ++i) {
    words[i] = convert32(word_access::load<std::uint32_t>(base + 4 * i), same);
  }
}

bool HostCallBlock::handshake(std::int32_t node_number) const {
  std::uint8_t* word = word_at(BlockWord::opcode);
  if (opcode_handshake(word)) return true;
  mark_handshake_breaker(node_number);
  diagnostic(
      "opcode_handshake(node=%d, block=%08x): the DSP did not restore the opcode word within %lld "
      "ms; giving up\n",
      node_number, dsp_address(), static_cast<long long>(kHandshakeLimit.count()));
  return false;
}

}  // namespace rpcserv
