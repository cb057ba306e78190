// Allocations of the request service that may fail without ending the process,
// and the seam through which tests make them fail.
#ifndef RPCSERV_ALLOCATION_H
#define RPCSERV_ALLOCATION_H

#include <cstddef>
#include <new>

namespace rpcserv {

// False when an injected failure is due.
bool allocation_allowed();

// An array of `count` value-initialised elements, or null when memory runs out.
template <class T>
T* allocate_array(std::size_t count) {
  if (!allocation_allowed()) return nullptr;
  return new (std::nothrow) T[count]();
}

namespace testing {

// From now on the next `successes` allocations succeed and every later one
// fails; a negative number ends the injection.
void fail_allocation_after(int successes);

}  // namespace testing
}  // namespace rpcserv

#endif
