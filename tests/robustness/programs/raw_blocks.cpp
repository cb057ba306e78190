// A DSP program that sends one hostcall message of its own making, beside the
// runtime's: argv[1] names what its block address is. The host must answer it
// (refused blocks too) and touch nothing outside the board's window. Returns 0
// when the reply came with the message unchanged and a block in the window was
// completed as the protocol says; another number tells what went wrong.
#include <cstdint>
#include <cstring>

#include "dsp/hostcall_abi.h"
#include "dsp/program.h"
#include "dsp/qvdsp.h"
#include "sim/qvsim_port.h"

namespace {

namespace abi = qvdsp::abi;

constexpr std::int32_t kReplyWaitMs = 10000;
constexpr std::uint32_t kTime = 11;
constexpr std::uint32_t kUnknownOpcode = 999;

enum class Laid { none, time, unknown };

struct Target {
  const char* name;
  Laid laid;
  // The block's DSP address from the window and a buffer of 256 bytes inside it.
  std::uint32_t (*address)(std::uint32_t base, std::uint32_t size, std::uint32_t buffer);
};

const Target kTargets[] = {
    {"zero", Laid::none, [](std::uint32_t, std::uint32_t, std::uint32_t) { return 0u; }},
    {"below", Laid::none, [](std::uint32_t base, std::uint32_t, std::uint32_t) { return base - 0x1000u; }},
    {"past_end", Laid::none, [](std::uint32_t base, std::uint32_t size, std::uint32_t) { return base + size; }},
    // The last byte of the 84 lies one past the end.
    {"straddles_end", Laid::none,
     [](std::uint32_t base, std::uint32_t size, std::uint32_t) { return base + size - abi::kMinBlockSize + 1; }},
    {"wraps", Laid::none, [](std::uint32_t, std::uint32_t, std::uint32_t) { return 0xFFFFFFF0u; }},
    {"misaligned", Laid::time, [](std::uint32_t, std::uint32_t, std::uint32_t buffer) { return buffer + 1; }},
    {"unknown_opcode", Laid::unknown, [](std::uint32_t, std::uint32_t, std::uint32_t buffer) { return buffer; }},
};

// Words at any alignment, in the board's order.
void put(std::uint8_t* at, std::uint32_t value, bool big) {
  const std::uint32_t raw = abi::board_order(value, big);
  std::memcpy(at, &raw, sizeof raw);
}
std::uint32_t get(const std::uint8_t* at, bool big) {
  std::uint32_t raw;
  std::memcpy(&raw, at, sizeof raw);
  return abi::board_order(raw, big);
}

void lay(std::uint8_t* block, std::uint32_t opcode, bool big) {
  std::memset(block, 0, abi::kMinBlockSize);
  put(block + abi::kOpcodeOffset, opcode, big);
  put(block + abi::kStateOffset, abi::kStatePending, big);
}

int raw_block_main(int argc, char** argv) {
  if (argc != 2) return 1;
  const Target* target = nullptr;
  for (const Target& t : kTargets) {
    if (std::strcmp(t.name, argv[1]) == 0) target = &t;
  }
  if (target == nullptr) return 2;
  qvdsp::Program* program = qvdsp::current_program();
  QvsimPort* port = program->port();
  const bool big = program->big_endian();
  auto* buffer = static_cast<std::uint8_t*>(qv_malloc(256));
  if (buffer == nullptr) return 3;
  const std::uint32_t address = target->address(qvsim_port_dsp_address(port), qvsim_port_memory_size(port),
                                                qv_dsp_address(buffer));
  std::uint8_t* block = static_cast<std::uint8_t*>(qv_board_pointer(address, abi::kMinBlockSize));
  if (target->laid == Laid::time) lay(block, kTime, big);
  if (target->laid == Laid::unknown) lay(block, kUnknownOpcode, big);

  const std::uint32_t sent[6] = {abi::board_order(address, big), 0x11111111, 0x22222222, 0x33333333,
                                 0x44444444, 0x55555555};
  if (qvsim_port_send(port, abi::kChannel, sent) != QVSIM_OK) return 4;
  std::uint32_t reply[6];
  if (qvsim_port_wait_reply(port, abi::kChannel, sent[0], reply, kReplyWaitMs) != QVSIM_OK) return 5;
  if (std::memcmp(reply, sent, sizeof sent) != 0) return 6;
  if (target->laid == Laid::time) {
    if (get(block + abi::kStateOffset, big) != abi::kStateDone) return 7;
    if (get(block + abi::kResultOffset, big) == 0) return 8;
    if (get(block + abi::kOpcodeOffset, big) != kTime) return 9;
  }
  if (target->laid == Laid::unknown && get(block + abi::kStateOffset, big) != abi::kStateNotServed) return 10;
  qv_free(buffer);
  return qv_printf("%s: answered\n", target->name) > 0 ? 0 : 11;
}

}  // namespace

QVDSP_PROGRAM(robust_raw_block, raw_block_main)
