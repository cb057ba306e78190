// The HostCall block as the host sees it: the words it touches, the state values
// and the completion handshake on the opcode word.
#ifndef RPCSERV_HOSTCALL_BLOCK_H
#define RPCSERV_HOSTCALL_BLOCK_H

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "rpcserv/byte_order.h"
#include "rpcserv/dsp_window.h"
#include "rpcserv/word_access.h"

namespace rpcserv {

// Byte offsets of the words the host reads or writes. All others belong to the
// DSP side and are never touched.
enum class BlockWord : std::uint32_t {
  state = 8,
  opcode = 12,
  error = 16,
  result = 56,
  arg1 = 60,
  arg2 = 64,
  arg3 = 68,
  arg4 = 72,
  arg5 = 76,
  arg6 = 80,
};

// arg1 .. arg6 by number.
constexpr BlockWord arg_word(int n) {
  return static_cast<BlockWord>(static_cast<std::uint32_t>(BlockWord::arg1) +
                                4u * static_cast<std::uint32_t>(n - 1));
}

inline constexpr std::uint32_t kHostCallSize = 84;
inline constexpr std::size_t kHostCallWords = kHostCallSize / 4;

inline constexpr std::uint32_t kStateNotServed = 0;
inline constexpr std::uint32_t kStateDone = 1;
// Written unconverted, in the host's own order.
inline constexpr std::uint32_t kStateInService = 2;

// How long the handshake waits for the DSP side to leave the opcode word alone
// before it gives up. Host memory answers at once (the first spun reads see the
// host's own write, however late the thread runs); only a DSP that keeps writing
// the word makes the wait last, and the node is then marked so that its later
// requests pay for it on its own thread.
inline constexpr std::chrono::milliseconds kHandshakeLimit{1};

// The completion handshake: keep the word, write 0, read until it reads 0, write
// the kept value back, read until it reads that value. Every read is a fresh
// read of DSP memory. A few hundred reads are spun, then the thread yields
// between reads; `limit` after the spun reads first failed it stops waiting,
// leaves the kept value in the word and returns false.
bool opcode_handshake(std::uint8_t* opcode_word, std::chrono::nanoseconds limit = kHandshakeLimit);

// The handshake's wait: fresh reads of `word` until it holds `expected`; false
// when `limit` passes first.
bool wait_for_word(const std::uint8_t* word, std::uint32_t expected,
                   std::chrono::nanoseconds limit);

// A block whose 84 bytes lie inside its node's window.
class HostCallBlock {
 public:
  // Nullopt when the address is 0 or the block leaves the window.
  static std::optional<HostCallBlock> map(const DspWindow& window, std::uint32_t dsp_address);

  std::uint32_t dsp_address() const { return span_.dsp_address(); }
  std::uint8_t* host() const { return span_.data(); }
  const DspWindow& window() const { return span_.window(); }

  // Converted between DSP and host byte order.
  std::uint32_t read(BlockWord word) const {
    const std::uint8_t* p = word_at(word);
    return p != nullptr ? convert32(word_access::load<std::uint32_t>(p), same_byte_order()) : 0;
  }
  // All kHostCallWords words at once, each read once: the block lies inside the
  // window as a whole (map checked it), so no word needs a check of its own.
  void read_all(std::array<std::uint32_t, kHostCallWords>& words) const;
  void write(BlockWord word, std::uint32_t value) const {
    write_raw(word, convert32(value, same_byte_order()));
  }
  // As it lies / unconverted.
  void write_raw(BlockWord word, std::uint32_t value) const {
    if (std::uint8_t* p = word_at(word)) word_access::store<std::uint32_t>(p, value, std::memory_order_release);
  }

  // Runs the handshake on the opcode word; a give-up is reported on the
  // debugger output with the node's number.
  bool handshake(std::int32_t node_number) const;

 private:
  explicit HostCallBlock(const DspSpan& span) : span_(span) {}
  bool same_byte_order() const { return span_.window().same_byte_order(); }
  // The word's host address. map checked all kHostCallSize bytes against the
  // window, so a word of the block needs no second look; null past its end.
  std::uint8_t* word_at(BlockWord word) const {
    const auto offset = static_cast<std::uint32_t>(word);
    return offset <= kHostCallSize - 4 ? span_.data() + offset : nullptr;
  }
  DspSpan span_;
};

}  // namespace rpcserv

#endif
