// What a call that waits (for a pipe, a terminal, a select, a FIFO's open) may do
// on the calling thread. The message server sets them per thread: its shared
// threads may wait only a moment, so that one node cannot hold them; a thread of
// a node's own waits until its request ends or the node's cancel event is
// signalled (the node goes, the library exits). Threads that never set them (the
// host program's own calls) wait as the OS call would.
#ifndef PLATFORM_WAIT_LIMITS_H
#define PLATFORM_WAIT_LIMITS_H

#include <cstdint>

#include "platform/event.h"

namespace platform {

struct WaitLimits {
  EventHandle cancel = kInvalidEvent;  // manual-reset; none: only the bound ends a wait
  std::int32_t bound_ms = kWaitForever;
};

void set_thread_wait_limits(const WaitLimits& limits);
WaitLimits thread_wait_limits();

// How a wait under the calling thread's limits ended.
enum class WaitEnd { ready, cut_short, failed };

// Waits at most `timeout_ms` (kWaitForever: no time-out) for the cancel event
// alone: cut_short when it is signalled or the thread's bound passes first,
// ready when the time-out passed. A select with nothing to watch sleeps here.
WaitEnd wait_limited_sleep(std::int32_t timeout_ms);

// A wait made of slices (a pipe looked at between sleeps, a select in short
// pieces): the thread's bound counts over all of them.
class SlicedWait {
 public:
  SlicedWait();
  // Sleeps `slice_ms` under the limits: ready to look again, or cut_short.
  WaitEnd pause(std::int32_t slice_ms);

 private:
  std::int64_t bound_end_ms_;  // on the steady clock; -1 for no bound
};

// The smaller of a wait's own time-out and the thread's bound (kWaitForever for
// neither), and whether the bound is the one that ends it.
struct LimitedTimeout {
  std::int32_t ms;
  bool bound_decides;
};
LimitedTimeout limited_timeout(std::int32_t timeout_ms, const WaitLimits& limits);

}  // namespace platform

#endif
