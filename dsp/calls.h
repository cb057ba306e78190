// Making a hostcall on behalf of a C-library call: the block's words, and the
// call itself with the host's refusal turned into qv_errno.
#ifndef DSP_CALLS_H
#define DSP_CALLS_H

#include <cstdint>

#include "dsp/program.h"
#include "dsp/qvdsp.h"

namespace qvdsp {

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

}  // namespace qvdsp

#endif
