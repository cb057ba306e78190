/*
 * Keeps counters that tell callers when to fail on purpose, under one mutex. An atomic count of
 * the nonzero counters lets the usual case, nothing armed, return without the lock, so each change
 * between zero and nonzero must adjust it.
 */
#include "sim/faults.h"

namespace qvsim {

std::int32_t Faults::set(std::int32_t board, std::int32_t fault, std::int32_t count) {
  if (fault < 0 || fault >= QVSIM_FAULT_COUNT || count < -1) return QVSIM_E_INVALID;
  if (board < -1 || board >= QVSIM_MAX_BOARDS) return QVSIM_E_INVALID;
  // A kill needs its board, and "every request" has no meaning for it.
  if (fault == QVSIM_FAULT_KILL_ON_REQUEST && (board < 0 || count == -1)) return QVSIM_E_INVALID;
  std::lock_guard<std::mutex> lock(mutex_);
  std::int32_t& counter = counters_[board < 0 ? kAnyBoard : board][fault];
  // Counts only changes to or from zero: 0 to 3 adds 1, 3 to 5 adds nothing, 5 to 0 subtracts 1.
  armed_.fetch_add((count != 0 ? 1 : 0) - (counter != 0 ? 1 : 0));
  counter = count;
  return QVSIM_OK;
}

void Faults::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& row : counters_)
    for (auto& counter : row) counter = 0;
  armed_.store(0);
}

bool Faults::take_slot(std::int32_t& counter) {
  if (counter == 0) return false;
  // A negative counter is never decremented, so it keeps failing calls until set or cleared.
  if (counter > 0 && --counter == 0) armed_.fetch_sub(1);
  return true;
}

bool Faults::take(std::int32_t board, std::int32_t fault) {
  if (armed_.load() == 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  // The board's own counter goes first, and one call uses up at most one of the two.
  if (board >= 0 && board < QVSIM_MAX_BOARDS && take_slot(counters_[board][fault])) return true;
  return take_slot(counters_[kAnyBoard][fault]);
}

bool Faults::kill_on_this_request(std::int32_t board) {
  if (board < 0 || board >= QVSIM_MAX_BOARDS || armed_.load() == 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  std::int32_t& countdown = counters_[board][QVSIM_FAULT_KILL_ON_REQUEST];
  if (countdown <= 0) return false;
  // Set to 3, this returns false twice and true on the third message.
  if (--countdown != 0) return false;
  armed_.fetch_sub(1);
  return true;
}

}  // namespace qvsim
