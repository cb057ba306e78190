#include "rpcserv/allocation.h"

#include <atomic>

namespace rpcserv {
namespace {

// Allocations left before the injected failures start; negative: none injected.
std::atomic<int> gAllocationsLeft{-1};

}  // namespace

bool allocation_allowed() {
  int left = gAllocationsLeft.load();
  while (left >= 0) {
    if (left == 0) return false;
    if (gAllocationsLeft.compare_exchange_weak(left, left - 1)) return true;
  }
  return true;
}

namespace testing {

void fail_allocation_after(int successes) {
  gAllocationsLeft.store(successes < 0 ? -1 : successes);
}

}  // namespace testing
}  // namespace rpcserv
