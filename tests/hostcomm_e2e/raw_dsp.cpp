/*
 * Runs a thread program on a board whose only work is to open a port, lend it to the test and keep
 * it open until told to finish. The constructor waits for the port; after that the test's own
 * thread lays blocks, sends messages and polls memory through it. The destructor sets finished_,
 * upon which the program closes the port and returns. Block words are converted to the board's
 * order on the way in and out, except where the raw form is asked for.
 */
#include "raw_dsp.h"

#include <chrono>
#include <thread>

#include "dsp/hostcall_abi.h"
#include "recording_callbacks.h"

namespace hce2e {
namespace abi = qvdsp::abi;

namespace {

constexpr auto kBound = std::chrono::milliseconds(kBoundMs);
// Exit code of a program that got no usable port; the test notices through ready(), as the
// destructor does not ask for the end's details.
constexpr std::int32_t kNoPort = 126;

}  // namespace

RawDsp::RawDsp(std::int32_t board) : board_(board) {
  if (qvsim_start_thread(board, &RawDsp::entry, this, nullptr) != QVSIM_OK) return;
  std::unique_lock<std::mutex> lock(mutex_);
  // Waits on lent_ rather than port_, so a failed open, lent as null, ends the wait at once.
  changed_.wait_for(lock, kBound, [&] { return lent_; });
}

RawDsp::~RawDsp() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
  }
  changed_.notify_all();
  // The program uses this object's mutex and condition variable, so its end is awaited before the
  // members go away.
  qvsim_wait(board_, kBoundMs, nullptr);
}

std::int32_t RawDsp::entry(const QvsimPortConfig* config, void* argument) {
  auto* self = static_cast<RawDsp*>(argument);
  QvsimPort* port = nullptr;
  if (qvsim_port_open(config, &port) != QVSIM_OK) {
    self->lend(nullptr);
    return kNoPort;
  }
  // The port is lent only after the go, so the test cannot send on it earlier.
  if (qvsim_port_wait_go(port, kBoundMs) != QVSIM_OK) {
    qvsim_port_close(port);
    self->lend(nullptr);
    return kNoPort;
  }
  self->lend(port);
  {
    // Bounded as well: a test that forgets to finish must not hold the board.
    std::unique_lock<std::mutex> lock(self->mutex_);
    self->changed_.wait_for(lock, 4 * kBound, [&] { return self->finished_; });
  }
  qvsim_port_close(port);
  return 0;
}

// Called exactly once on each path through entry; null reports failure.
void RawDsp::lend(QvsimPort* port) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    port_ = port;
    lent_ = true;
  }
  changed_.notify_all();
}

// This and the calls below pass port_ on unchecked, so assert ready() first.
bool RawDsp::big_endian() const { return qvsim_port_byte_order(port_) == QVSIM_BIG_ENDIAN; }

std::uint32_t RawDsp::dsp_address(std::uint32_t offset) const {
  return qvsim_port_dsp_address(port_) + offset;
}

std::uint32_t RawDsp::memory_size() const { return qvsim_port_memory_size(port_); }

std::uint8_t* RawDsp::memory(std::uint32_t offset) const {
  return static_cast<std::uint8_t*>(qvsim_port_memory(port_)) + offset;
}

// For HC_EXIT, `result` carries the program's exit code into the block.
std::uint32_t RawDsp::lay_block(std::uint32_t offset, std::uint32_t opcode,
                                const std::array<std::uint32_t, 6>& args, std::uint32_t result) {
  const bool big = big_endian();
  std::uint8_t* at = memory(offset);
  abi::store_word(at + abi::kTagOffset, abi::kBlockTag, big);
  abi::store_word(at + abi::kOpcodeOffset, opcode, big);
  abi::store_word(at + abi::kErrorOffset, 0, big);
  abi::store_word(at + abi::kResultOffset, result, big);
  for (int i = 0; i < abi::kArgCount; ++i) {
    abi::store_word(at + abi::kArgOffset + 4 * i, args[static_cast<std::size_t>(i)], big);
  }
  // Written last, after the other words are in place. It also replaces the final state of a reused
  // block, on which wait_final would otherwise return at once.
  abi::store_word(at + abi::kStateOffset, abi::kStatePending, big);
  return dsp_address(offset);
}

std::uint32_t RawDsp::word(std::uint32_t block_offset, std::uint32_t word_offset) const {
  return abi::load_word(memory(block_offset) + word_offset, big_endian());
}

std::uint32_t RawDsp::raw_word(std::uint32_t block_offset, std::uint32_t word_offset) const {
  return abi::load_raw(memory(block_offset) + word_offset);
}

// True covers both outcomes; read the state word to tell done from not served.
bool RawDsp::wait_final(std::uint32_t block_offset) const {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  for (;;) {
    const std::uint32_t state = word(block_offset, abi::kStateOffset);
    if (state == abi::kStateDone || state == abi::kStateNotServed) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

QvmanMessage RawDsp::message_for(std::uint32_t dsp_address) const {
  QvmanMessage message{};
  message.word[0] = abi::board_order(dsp_address, big_endian());
  // Address 0x80001000 gives 0xC0DE1001 to 0xC0DE1005, and the block 0x100 further on starts at
  // 0xC0DE1101, so replies to different blocks can be told apart.
  for (std::uint32_t i = 1; i < 6; ++i) message.word[i] = 0xC0DE0000u + (dsp_address & 0xFFFFu) + i;
  return message;
}

std::int32_t RawDsp::send(const QvmanMessage& message) {
  return qvsim_port_send(port_, abi::kChannel, message.word);
}

std::optional<QvmanMessage> RawDsp::wait_reply(const QvmanMessage& sent, int timeout_ms,
                                               std::int32_t* status) {
  QvmanMessage reply{};
  std::int32_t rc = qvsim_port_wait_reply(port_, abi::kChannel, sent.word[0], reply.word, timeout_ms);
  // Stored before the check, so the caller also learns why no reply came, such as QVSIM_E_TIMEOUT.
  if (status != nullptr) *status = rc;
  if (rc != QVSIM_OK) return std::nullopt;
  return reply;
}

}  // namespace hce2e
