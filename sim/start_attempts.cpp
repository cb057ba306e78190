/*
 * Runs a start attempt in a loop, retrying only on QVSIM_E_TRY_AGAIN, with a doubling pause on the
 * calling thread.
 */
#include "sim/start_attempts.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "sim/qvsim_status.h"

namespace qvsim {

std::int32_t start_with_attempts(std::int32_t board, const std::function<std::int32_t()>& attempt) {
  std::chrono::milliseconds pause{5};
  for (int made = 1;; ++made) {
    const std::int32_t status = attempt();
    if (status != QVSIM_E_TRY_AGAIN) return status;
    // Tested before the pause, so the fifth failure returns at once; pauses of 5, 10, 20 and 40 ms
    // follow attempts 1 to 4.
    if (made == kStartAttempts) {
      std::fprintf(stderr, "qvsim: board %d: the system failed to start the program %d times in a row; given up\n",
                   static_cast<int>(board), made);
      return status;
    }
    std::fprintf(stderr, "qvsim: board %d: the system failed to start the program for now; attempt %d of %d in %d ms\n",
                 static_cast<int>(board), made + 1, kStartAttempts, static_cast<int>(pause.count()));
    std::this_thread::sleep_for(pause);
    pause *= 2;
  }
}

}  // namespace qvsim
