/*
 * Tests arm failures in process-wide atomics, and the start-up code checks them just before the
 * real allocation or thread creation, so a throw reaches the same handler.
 */
#include "hostcomm/hostcomm_testing.h"

#include <atomic>
#include <new>
#include <system_error>

namespace hostcomm {
namespace {

std::atomic<bool> g_fail_node_table{false};
std::atomic<bool> g_fail_handle_table{false};
std::atomic<std::int32_t> g_server_thread_limit{-1};

}  // namespace

namespace testing {

void fail_next_node_table_allocation() { g_fail_node_table.store(true); }
void fail_next_handle_table_allocation() { g_fail_handle_table.store(true); }
void limit_server_threads(std::int32_t count) { g_server_thread_limit.store(count < 0 ? -1 : count); }

void clear_injected_failures() {
  g_fail_node_table.store(false);
  g_fail_handle_table.store(false);
  g_server_thread_limit.store(-1);
}

}  // namespace testing

void refuse_node_table_if_injected() {
  // The exchange disarms the failure as it fires, so the next attempt succeeds.
  if (g_fail_node_table.exchange(false)) throw std::bad_alloc();
}

void refuse_handle_table_if_injected() {
  if (g_fail_handle_table.exchange(false)) throw std::bad_alloc();
}

void refuse_server_thread_if_injected(std::int32_t created) {
  const std::int32_t limit = g_server_thread_limit.load();
  // With a limit of 2, calls with created 0 and 1 pass and 2 throws; 0 refuses every thread.
  if (limit >= 0 && created >= limit) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }
}

}  // namespace hostcomm
