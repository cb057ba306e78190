// Fault injection: counters of calls that are to fail, per board and for any
// board, and the per-board countdown to a kill on a request.
#ifndef SIM_FAULTS_H
#define SIM_FAULTS_H

#include <atomic>
#include <cstdint>
#include <mutex>

#include "sim/qvsim.h"

namespace qvsim {

class Faults {
 public:
  std::int32_t set(std::int32_t board, std::int32_t fault, std::int32_t count);
  void clear();
  // True when this call of `fault` on `board` is to fail (and counts it).
  bool take(std::int32_t board, std::int32_t fault);
  // True when this message from `board`'s program is the one to kill it on.
  bool kill_on_this_request(std::int32_t board);

 private:
  static constexpr int kAnyBoard = QVSIM_MAX_BOARDS;
  bool take_slot(std::int32_t& counter);

  // Counters that are not 0: every message passes here, and with none armed it
  // passes without the lock.
  std::atomic<std::int32_t> armed_{0};
  std::mutex mutex_;
  // Guarded by mutex_: remaining failures (-1 for all), [board or kAnyBoard][fault].
  std::int32_t counters_[QVSIM_MAX_BOARDS + 1][QVSIM_FAULT_COUNT] = {};
};

}  // namespace qvsim

#endif
