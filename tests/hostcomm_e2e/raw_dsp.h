// A DSP program that the test drives by hand: it runs on a board as a thread
// program and lends its port to the test, which lays HostCall blocks in board
// memory (the DSP side's own mapping) and sends and awaits the hostcall messages
// itself. So a test controls every word of a message, also a block address
// outside the window, and can look at a block while the host serves it.
#ifndef TESTS_HOSTCOMM_E2E_RAW_DSP_H
#define TESTS_HOSTCOMM_E2E_RAW_DSP_H

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/qvman.h"
#include "sim/qvsim.h"

namespace hce2e {

// Where the tests put things in board memory: blocks, then data buffers.
inline constexpr std::uint32_t kBlockOffset = 0x1000;
inline constexpr std::uint32_t kBlockStride = 0x100;
inline constexpr std::uint32_t kBufferOffset = 0x10000;

class RawDsp {
 public:
  // Starts the program on `board` and waits until its port is open.
  explicit RawDsp(std::int32_t board);
  // Lets the program return and waits for its end.
  ~RawDsp();
  RawDsp(const RawDsp&) = delete;
  RawDsp& operator=(const RawDsp&) = delete;

  bool ready() const { return port_ != nullptr; }
  bool big_endian() const;
  std::uint32_t dsp_address(std::uint32_t offset) const;
  std::uint32_t memory_size() const;
  std::uint8_t* memory(std::uint32_t offset) const;

  // Offset of block number `index`.
  static std::uint32_t block(int index) { return kBlockOffset + kBlockStride * index; }
  // Lays a HostCall block at `offset`, every word in the board's order, state
  // pending; returns its DSP address.
  std::uint32_t lay_block(std::uint32_t offset, std::uint32_t opcode,
                          const std::array<std::uint32_t, 6>& args, std::uint32_t result = 0);
  // A block word as the DSP reads it (board order), and as it lies in memory.
  std::uint32_t word(std::uint32_t block_offset, std::uint32_t word_offset) const;
  std::uint32_t raw_word(std::uint32_t block_offset, std::uint32_t word_offset) const;
  // Polls (bounded) until the block's state is final (done or not served).
  bool wait_final(std::uint32_t block_offset) const;

  // The hostcall message for a block: word 0 the DSP address in board order,
  // the other five a pattern that the reply must bring back unchanged.
  QvmanMessage message_for(std::uint32_t dsp_address) const;
  std::int32_t send(const QvmanMessage& message);
  // The reply to `sent`, waiting at most `timeout_ms`; the port's status in
  // `status` when given.
  std::optional<QvmanMessage> wait_reply(const QvmanMessage& sent, int timeout_ms,
                                         std::int32_t* status = nullptr);

 private:
  static std::int32_t entry(const QvsimPortConfig* config, void* argument);
  void lend(QvsimPort* port);

  const std::int32_t board_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_ until the constructor has seen it; fixed afterwards.
  QvsimPort* port_ = nullptr;
  bool lent_ = false;
  bool finished_ = false;  // guarded by mutex_
};

}  // namespace hce2e

#endif
