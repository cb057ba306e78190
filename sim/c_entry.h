// The C entry points' guard: no exception may leave through a C interface, so
// each body runs inside it and an escaping exception becomes a status.
#ifndef SIM_C_ENTRY_H
#define SIM_C_ENTRY_H

#include <cstdint>
#include <new>

#include "sim/qvsim_status.h"

namespace qvsim {

template <class Body>
std::int32_t guarded(Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return QVSIM_E_NO_MEMORY;
  } catch (...) {
    return QVSIM_E_SYSTEM;
  }
}

}  // namespace qvsim

#endif
