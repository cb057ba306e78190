#include "fuzz/serve/socket_watchdog.h"

#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "dsp/qvdsp.h"
#include "fuzz/serve/write_regions.h"

namespace crt_fuzz::serve {
namespace {

constexpr std::uint32_t kOpcodeWord = 12;
constexpr std::uint32_t kArg5Word = 76;

// Read by the signal handler: written only while the timer is not armed.
std::array<int, kWatchedSockets> gSockets{};
volatile std::sig_atomic_t gSocketCount = 0;
volatile std::sig_atomic_t gWakes = 0;

timer_t gTimer{};

void wake_sockets(int) {
  const int saved = errno;
  for (std::sig_atomic_t i = 0; i < gSocketCount; ++i) ::shutdown(gSockets[i], SHUT_RDWR);
  gWakes = gWakes + 1;
  errno = saved;
}

void set_timer(std::chrono::nanoseconds period) {
  itimerspec spec{};
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(period);
  spec.it_value.tv_sec = seconds.count();
  spec.it_value.tv_nsec = (period - seconds).count();
  spec.it_interval = spec.it_value;  // again, for a second call that waits
  if (timer_settime(gTimer, 0, &spec, nullptr) != 0) {
    std::perror("serve fuzz target: timer_settime");
    std::abort();
  }
}

void write_word(std::span<std::uint8_t> window, std::size_t at, std::uint32_t value, bool same) {
  const std::uint32_t laid = same ? value : __builtin_bswap32(value);
  for (std::size_t i = 0; i < 4; ++i) window[at + i] = static_cast<std::uint8_t>(laid >> (8 * i));
}

}  // namespace

void install_socket_watchdog() {
  // A real-time signal: libFuzzer and the sanitizers keep the classic ones.
  const int signal_number = SIGRTMIN + 4;
  struct sigaction action {};
  action.sa_handler = wake_sockets;
  action.sa_flags = SA_RESTART;  // the woken call sees its socket shut down
  sigemptyset(&action.sa_mask);
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = signal_number;
  if (sigaction(signal_number, &action, nullptr) != 0 ||
      timer_create(CLOCK_MONOTONIC, &event, &gTimer) != 0) {
    std::perror("serve fuzz target: socket watchdog");
    std::abort();
  }
}

void watch_socket(std::int32_t fd) {
  if (gSocketCount < static_cast<std::sig_atomic_t>(kWatchedSockets)) {
    gSockets[static_cast<std::size_t>(gSocketCount)] = fd;
    gSocketCount = gSocketCount + 1;
  }
}

void forget_sockets() { gSocketCount = 0; }

std::uint64_t watchdog_wakes() { return static_cast<std::uint64_t>(gWakes); }

WatchdogArmed::WatchdogArmed() { set_timer(kServeLimit); }

WatchdogArmed::~WatchdogArmed() { set_timer(std::chrono::nanoseconds(0)); }

void shorten_select_wait(std::span<std::uint8_t> window, std::uint32_t dsp_start,
                         bool same_byte_order, std::uint32_t block_address) {
  const WindowView view(window, dsp_start, same_byte_order);
  if (view.word(block_address + kOpcodeWord) != QV_HC_SELECT) return;
  const std::uint32_t timeval = view.word(block_address + kArg5Word).value_or(0);
  const auto at = view.offset(timeval, 8);
  if (!at) return;
  const auto seconds = static_cast<std::int32_t>(*view.word(timeval));
  const auto microseconds = static_cast<std::int32_t>(*view.word(timeval + 4));
  if (seconds < 0 || microseconds < 0) return;
  if (seconds == 0 && static_cast<std::uint32_t>(microseconds) <= kLongestSelectMicroseconds) return;
  write_word(window, *at, 0, same_byte_order);
  write_word(window, *at + 4, kLongestSelectMicroseconds, same_byte_order);
}

}  // namespace crt_fuzz::serve
