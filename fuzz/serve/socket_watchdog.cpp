#include "fuzz/serve/socket_watchdog.h"

#include <sys/socket.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "dsp/qvdsp.h"
#include "fuzz/serve/write_regions.h"

namespace crt_fuzz::serve {
namespace {

constexpr std::uint32_t kOpcodeWord = 12;
constexpr std::uint32_t kArg5Word = 76;

// A thread of its own rather than a timer signal: the sanitizers hold some
// signals back until a blocking call returns, which here it never would.
class Watchdog {
 public:
  Watchdog() {
    std::thread([this] { run(); }).detach();
  }

  void arm() {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = true;
    ++serial_;
    changed_.notify_one();
  }
  void disarm() {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = false;
    changed_.notify_one();
  }
  void watch(std::int32_t fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (sockets_.size() < kWatchedSockets) sockets_.push_back(fd);
  }
  void forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    sockets_.clear();
  }
  std::uint64_t wakes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return wakes_;
  }

 private:
  // Each time the limit passes within one serve, the input's sockets are shut
  // down: whatever call waits on one of them returns.
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return armed_; });
      const std::uint64_t serial = serial_;
      auto deadline = std::chrono::steady_clock::now() + kServeLimit;
      while (armed_ && serial_ == serial) {
        if (changed_.wait_until(lock, deadline) != std::cv_status::timeout) continue;
        if (!armed_ || serial_ != serial) break;
        for (const int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
        ++wakes_;
        deadline += kServeLimit;
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;        // guarded by mutex_
  std::uint64_t serial_ = 0;  // guarded by mutex_: one a serve
  std::vector<int> sockets_;  // guarded by mutex_
  std::uint64_t wakes_ = 0;   // guarded by mutex_
};

// Never destroyed: its thread runs until the process ends.
Watchdog* gWatchdog = nullptr;

void write_word(std::span<std::uint8_t> window, std::size_t at, std::uint32_t value, bool same) {
  const std::uint32_t laid = same ? value : __builtin_bswap32(value);
  for (std::size_t i = 0; i < 4; ++i) window[at + i] = static_cast<std::uint8_t>(laid >> (8 * i));
}

}  // namespace

void install_socket_watchdog() {
  if (gWatchdog == nullptr) gWatchdog = new Watchdog;
}

void watch_socket(std::int32_t fd) { gWatchdog->watch(fd); }

void forget_sockets() { gWatchdog->forget(); }

std::uint64_t watchdog_wakes() { return gWatchdog->wakes(); }

WatchdogArmed::WatchdogArmed() { gWatchdog->arm(); }

WatchdogArmed::~WatchdogArmed() { gWatchdog->disarm(); }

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
  if (seconds == 0 && static_cast<std::uint32_t>(microseconds) <= kLongestSelectMicroseconds)
    return;
  write_word(window, *at, 0, same_byte_order);
  write_word(window, *at + 4, kLongestSelectMicroseconds, same_byte_order);
}

}  // namespace crt_fuzz::serve
