// What every call of the runtime does with its hostcall: lay the words, make the
// call, turn the host's answer into the C library's convention.
#ifndef DSP_CALL_SUPPORT_H
#define DSP_CALL_SUPPORT_H

#include <cstdint>

#include "dsp/program.h"
#include "dsp/qvdsp.h"

namespace qvdsp {

// The calling thread's program; nullptr (qv_errno QV_ENXIO) on a thread that
// runs none.
inline Program* program_or_fail() {
  Program* program = current_program();
  if (program == nullptr) fail_with(QV_ENXIO);
  return program;
}

inline QvHostcall make_call(std::uint32_t opcode, std::uint32_t a1 = 0, std::uint32_t a2 = 0, std::uint32_t a3 = 0) {
  QvHostcall call{};
  call.opcode = opcode;
  call.arg[0] = a1;
  call.arg[1] = a2;
  call.arg[2] = a3;
  return call;
}

// Makes the call; false (qv_errno set) unless the host carried it out.
inline bool serve(QvHostcall& call) {
  if (qv_hostcall(&call) != 0) return false;
  if (call.state != QV_HC_STATE_DONE) {
    fail_with(static_cast<int>(call.error));
    return false;
  }
  return true;
}

// The host's result; on -1 qv_errno takes the host's error number as it came
// (0 when the host's C library refused the call itself).
inline std::int32_t result_of(const QvHostcall& call) {
  auto result = static_cast<std::int32_t>(call.result);
  if (result == -1) fail_with(static_cast<int>(call.error));
  return result;
}

}  // namespace qvdsp

#endif
