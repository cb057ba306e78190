// Service times: each thread keeps the time of its last receive that returned a
// message; its next send records the difference into a fixed table, so that a
// recording makes no allocation in the request path.
#include "sim/service_times.h"

#include <atomic>
#include <chrono>
#include <cstdint>

#include "sim/qvsim.h"

namespace qvsim {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> g_recording{false};
std::atomic<std::uint32_t> g_count{0};
// Zero pages until a recording touches them.
std::atomic<std::int64_t> g_samples[QVSIM_SERVICE_TIMES_CAPACITY];

std::atomic<std::uint32_t> g_repeats{0};
// The thread of the last recorded reply: the address of its t_mark.
std::atomic<const void*> g_last_thread{nullptr};

thread_local std::int64_t t_received_ns = 0;  // 0: no message since the last reply
thread_local char t_mark = 0;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

}  // namespace

void service_received() {
  if (g_recording.load(std::memory_order_relaxed)) t_received_ns = now_ns();
}

void service_replying() {
  if (t_received_ns == 0) return;
  const std::int64_t elapsed = now_ns() - t_received_ns;
  t_received_ns = 0;
  if (!g_recording.load(std::memory_order_relaxed)) return;
  const std::uint32_t slot = g_count.fetch_add(1, std::memory_order_relaxed);
  if (slot >= QVSIM_SERVICE_TIMES_CAPACITY) return;
  g_samples[slot].store(elapsed, std::memory_order_relaxed);
  if (g_last_thread.exchange(&t_mark, std::memory_order_relaxed) == &t_mark) {
    g_repeats.fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace qvsim

extern "C" {

QVSIM_API void qvsim_service_times_start(void) {
  qvsim::g_recording.store(false);
  qvsim::g_count.store(0);
  qvsim::g_repeats.store(0);
  qvsim::g_last_thread.store(nullptr);
  qvsim::g_recording.store(true);
}

QVSIM_API uint32_t qvsim_service_times_take(int64_t* samples, uint32_t capacity) {
  qvsim::g_recording.store(false);
  std::uint32_t count = qvsim::g_count.load();
  if (count > QVSIM_SERVICE_TIMES_CAPACITY) count = QVSIM_SERVICE_TIMES_CAPACITY;
  if (samples == nullptr) return count;
  for (std::uint32_t i = 0; i < count && i < capacity; ++i) {
    samples[i] = qvsim::g_samples[i].load(std::memory_order_relaxed);
  }
  return count;
}

QVSIM_API uint32_t qvsim_service_times_repeats(void) {
  return qvsim::g_repeats.load();
}

}  // extern "C"
