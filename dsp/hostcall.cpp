// One hostcall: lay the block, send its DSP address, wait for the reply, read
// what the host wrote.
#include <atomic>
#include <chrono>
#include <thread>

#include "dsp/hostcall_abi.h"
#include "dsp/program.h"

namespace qvdsp {
namespace {

// HC_EXIT gets no reply; how long to wait for its block to be completed.
constexpr auto kExitCompletionLimit = std::chrono::seconds(10);

bool final_state(std::uint32_t state) { return state == abi::kStateDone || state == abi::kStateNotServed; }

void lay_block(void* block, const QvHostcall& call, std::uint32_t sequence, bool big) {
  auto* bytes = static_cast<std::uint8_t*>(block);
  abi::store_word(bytes + abi::kTagOffset, abi::kBlockTag, big);
  abi::store_word(bytes + abi::kSequenceOffset, sequence, big);
  abi::store_word(bytes + abi::kOpcodeOffset, call.opcode, big);
  abi::store_word(bytes + abi::kErrorOffset, call.error, big);
  abi::store_word(bytes + abi::kResultOffset, call.result, big);
  for (int i = 0; i < abi::kArgCount; ++i) abi::store_word(bytes + abi::kArgOffset + 4 * i, call.arg[i], big);
  // Last, so that the block is whole before anybody could look at it.
  abi::store_word(bytes + abi::kStateOffset, abi::kStatePending, big);
}

// The state as the caller sees it: the in-service mark is written unconverted.
std::uint32_t read_state(const void* block, bool big) {
  const auto* bytes = static_cast<const std::uint8_t*>(block);
  std::uint32_t raw = abi::load_raw(bytes + abi::kStateOffset);
  if (raw == abi::kInServiceMarkHostValue) return QV_HC_STATE_IN_SERVICE;
  return abi::board_order(raw, big);
}

void read_block(const void* block, QvHostcall* call, bool big) {
  const auto* bytes = static_cast<const std::uint8_t*>(block);
  call->state = read_state(block, big);
  call->error = abi::load_word(bytes + abi::kErrorOffset, big);
  call->result = abi::load_word(bytes + abi::kResultOffset, big);
  for (int i = 0; i < abi::kArgCount; ++i) call->arg[i] = abi::load_word(bytes + abi::kArgOffset + 4 * i, big);
}

bool wait_for_exit_completion(const void* block, bool big) {
  const auto deadline = std::chrono::steady_clock::now() + kExitCompletionLimit;
  auto pause = std::chrono::microseconds(50);
  while (std::chrono::steady_clock::now() < deadline) {
    if (final_state(read_state(block, big))) return true;
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(5)) pause *= 2;
  }
  return false;
}

std::uint32_t next_sequence() {
  static std::atomic<std::uint32_t> sequence{0};
  return ++sequence;
}

}  // namespace
}  // namespace qvdsp

extern "C" int qv_hostcall(QvHostcall* call) {
  using namespace qvdsp;
  Program* program = current_program();
  if (call == nullptr) return fail_with(QV_EINVAL);
  if (program == nullptr) return fail_with(QV_ENXIO);
  const bool big = program->big_endian();
  void* block = program->take_block();
  if (block == nullptr) return fail_with(QV_ENOMEM);
  lay_block(block, *call, next_sequence(), big);

  std::uint32_t message[6] = {abi::board_order(program->dsp_address_of(block), big), 0, 0, 0, 0, 0};
  int32_t status = qvsim_port_send(program->port(), abi::kChannel, message);
  if (status != QVSIM_OK) {
    // Nothing was sent, so nobody else will write the block.
    program->give_back_block(block);
    return fail_with(QV_EIO);
  }
  if (call->opcode == QV_HC_EXIT) {
    if (!wait_for_exit_completion(block, big)) {
      program->keep_released_memory();  // the block stays the host's
      return fail_with(QV_EIO);
    }
    read_block(block, call, big);
    program->give_back_block(block);
    return 0;
  }
  std::uint32_t reply[6];
  status = qvsim_port_wait_reply(program->port(), abi::kChannel, message[0], reply, -1);
  if (status == QVSIM_E_REJECTED) {
    program->give_back_block(block);
    return fail_with(QV_EAGAIN);
  }
  // Without a reply the host may still use the block and the request's buffers
  // later: neither is reused.
  if (status != QVSIM_OK) {
    program->keep_released_memory();
    return fail_with(QV_EIO);
  }
  read_block(block, call, big);
  if (!final_state(call->state)) return fail_with(QV_EIO);
  program->give_back_block(block);
  return 0;
}
