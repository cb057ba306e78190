// The program's early exit, the host's two hooks and its two empty services.
//
// qv_exit jumps back to run_main, so that the runtime reports the exit code
// with its one HC_EXIT, as when main returns: the host answers HC_EXIT with no
// reply and serves the node no more, so a second one would never complete.
#include <csetjmp>

#include "dsp/board_buffer.h"
#include "dsp/call_support.h"
#include "dsp/hostcall_abi.h"
#include "dsp/program.h"

namespace qvdsp {
namespace {

constexpr std::uint32_t kPairWords = 2;

// Set while this thread runs a program's main function.
thread_local std::jmp_buf* t_exit_point = nullptr;
// Not an automatic of run_main: it survives the jump with its value.
thread_local int t_exit_code = 0;

}  // namespace

int run_main(QvdspMain main, int argc, char** argv) {
  std::jmp_buf exit_point;
  t_exit_point = &exit_point;
  int code = 0;
  if (setjmp(exit_point) == 0) {
    code = main(argc, argv);
  } else {
    code = t_exit_code;
  }
  t_exit_point = nullptr;
  return code;
}

}  // namespace qvdsp

using namespace qvdsp;

extern "C" {

void qv_exit(int code) {
  std::jmp_buf* exit_point = t_exit_point;
  if (exit_point == nullptr) {
    fail_with(QV_EINVAL);  // not the program's main thread
    return;
  }
  t_exit_code = code;
  std::longjmp(*exit_point, 1);
}

int32_t qv_hook24(uint32_t value, uint32_t* pairs, uint32_t count) {
  Program* program = current_program();
  if (program == nullptr) return fail_with(QV_ENXIO);
  if (pairs == nullptr && count > 0) return fail_with(QV_EFAULT);
  const std::size_t words = std::size_t{count} * kPairWords;
  // The words travel in the board's order, as every number in board memory.
  BoardBuffer board(*program, words * 4);
  if (count > 0 && !board.ok()) return fail_with(QV_ENOMEM);
  auto* bytes = static_cast<std::uint8_t*>(board.data());
  const bool big = program->big_endian();
  for (std::size_t i = 0; i < words; ++i) abi::store_word(bytes + 4 * i, pairs[i], big);
  QvHostcall call = make_call(QV_HC_HOOK24, value, count > 0 ? board.dsp_address() : 0, count);
  if (!serve(call)) return -1;
  for (std::size_t i = 0; i < words; ++i) pairs[i] = abi::load_word(bytes + 4 * i, big);
  return result_of(call);
}

void qv_hook25(uint32_t word) {
  QvHostcall call = make_call(QV_HC_HOOK25);
  call.result = word;
  serve(call);
}

int qv_stub31(uint32_t value) {
  QvHostcall call = make_call(QV_HC_STUB31, value);
  if (!serve(call)) return -1;
  return result_of(call);
}

int qv_stub32(void) {
  QvHostcall call = make_call(QV_HC_STUB32);
  if (!serve(call)) return -1;
  return result_of(call);
}

}  // extern "C"
