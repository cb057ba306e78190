// Socket calls that would wait for ever under the fuzzer: an accept with no one
// connecting, a receive with nothing sent, a connect to a full backlog, a send
// into a full buffer, a select on sockets that never get ready. The socket
// layer repeats calls a signal interrupts, so a time limit alone would not end
// them; instead, when one serve outlasts kServeLimit, a thread of the watchdog
// shuts down every socket the input holds, as closing it from another thread
// would, and the waiting call returns. The one wait no socket can end, a select's
// time-out, is shortened in the DSP program's own record before the block goes.
#ifndef FUZZ_SERVE_SOCKET_WATCHDOG_H
#define FUZZ_SERVE_SOCKET_WATCHDOG_H

#include <chrono>
#include <cstdint>
#include <span>

namespace crt_fuzz::serve {

inline constexpr std::chrono::milliseconds kServeLimit{20};
// The longest select time-out a block is sent with.
inline constexpr std::uint32_t kLongestSelectMicroseconds = 10000;

// Once, at start, after the sandbox (which wants a single thread): starts the
// watchdog's thread.
void install_socket_watchdog();

// The sockets the current input holds; at most kWatchedSockets (the input has
// at most eight blocks).
inline constexpr std::size_t kWatchedSockets = 16;
void watch_socket(std::int32_t fd);
void forget_sockets();

// How often the watchdog has woken a call since start.
std::uint64_t watchdog_wakes();

// Watches for the length of one serve.
class WatchdogArmed {
 public:
  WatchdogArmed();
  ~WatchdogArmed();
  WatchdogArmed(const WatchdogArmed&) = delete;
  WatchdogArmed& operator=(const WatchdogArmed&) = delete;
};

// For an HC_SELECT block at `block_address`: a time-out longer than the limit,
// in the window, becomes the limit. Negative ones stay, for the service to
// refuse.
void shorten_select_wait(std::span<std::uint8_t> window, std::uint32_t dsp_start,
                         bool same_byte_order, std::uint32_t block_address);

}  // namespace crt_fuzz::serve

#endif
