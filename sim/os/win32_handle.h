// A Handle's HANDLE and back: handle values fit 32 bits and are sign-extended,
// which keeps them valid in a child that inherited them.
#ifndef SIM_OS_WIN32_HANDLE_H
#define SIM_OS_WIN32_HANDLE_H

#include <windows.h>

#include "sim/os/os.h"

namespace qvsim::os {

inline HANDLE handle_of(Handle handle) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(handle)); }

inline Handle handle_value(HANDLE handle) { return static_cast<Handle>(reinterpret_cast<std::intptr_t>(handle)); }

// A copy of `handle` in this process, inheritable or not; null on failure.
inline HANDLE duplicate(HANDLE handle, bool inheritable) {
  HANDLE copy = nullptr;
  HANDLE self = ::GetCurrentProcess();
  if (!::DuplicateHandle(self, handle, self, &copy, 0, inheritable ? TRUE : FALSE, DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

}  // namespace qvsim::os

#endif
