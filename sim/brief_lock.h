// A mutex for sections that last well under a microsecond and that several
// threads reach at once (every server thread of the library that finds a
// board's message in its ring): the lock tries for a short while before it
// waits in the kernel. A plain mutex waits at the first miss, and being woken
// again costs tens of microseconds on a virtual machine, far longer than the
// holder keeps it.
#ifndef SIM_BRIEF_LOCK_H
#define SIM_BRIEF_LOCK_H

#include <mutex>

#include "sim/transport.h"

namespace qvsim {

class BriefLock {
 public:
  void lock() {
    for (int i = 0; i < kTries; ++i) {
      if (mutex_.try_lock()) return;
      transport::cpu_relax();
    }
    mutex_.lock();
  }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  static constexpr int kTries = 100;  // a few microseconds of pauses
  std::mutex mutex_;
};

}  // namespace qvsim

#endif
