// A child start that the system refused for now is made again: under Wine a
// new process can die in its own start-up before it runs anything (its
// address-space layout is random, and now and then it collides with an address
// every Windows process needs), which CreateProcess reports as an internal
// error; on Linux fork's EAGAIN says the same. A new attempt meets a new layout
// (or freed resources), so a few attempts with short pauses between them turn
// such a start into a working one.
#ifndef SIM_START_ATTEMPTS_H
#define SIM_START_ATTEMPTS_H

#include <cstdint>
#include <functional>

namespace qvsim {

inline constexpr int kStartAttempts = 5;

// Calls `attempt` until it returns anything but QVSIM_E_TRY_AGAIN, at most
// kStartAttempts times, pausing 5 ms before the second and twice as long before
// each further one (75 ms in all); one line on standard error says each retry
// and a last one that the start was given up. An attempt that fails must leave
// nothing behind. Returns the last attempt's status.
std::int32_t start_with_attempts(std::int32_t board, const std::function<std::int32_t()>& attempt);

}  // namespace qvsim

#endif
