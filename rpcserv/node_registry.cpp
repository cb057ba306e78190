#include "rpcserv/node_registry.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/acting_node.h"
#include "rpcserv/allocation.h"
#include "rpcserv/byte_order.h"
#include "rpcserv/diagnostics.h"
#include "rpcserv/node_events.h"
#include "rpcserv/node_policy.h"

namespace rpcserv {
namespace {

struct Slot {
  // Guards every field below. Held only for short steps, never while a
  // terminate callback runs.
  std::mutex mutex;
  // The record while the node is registered, null otherwise; written with the
  // mutex held, read without it (NodeSnapshot). `record` owns it.
  std::atomic<const NodeInfo*> registered{nullptr};
  std::condition_variable removal_done;
  std::shared_ptr<const NodeInfo> record;
  // A removal is between its terminate callback and the clearing of the bit.
  bool removing = false;
  std::thread::id remover;
};

// Never destroyed: server threads may still serve while the process exits (a
// host program that returns from main, the search path's "out of space").
std::array<Slot, kNodeSlots>& gSlots = *new std::array<Slot, kNodeSlots>;
// Changed only with the slot's mutex held, read without it.
std::atomic<std::uint32_t> gNodeMask{0};

std::uint32_t bit_of(std::int32_t node_number) { return std::uint32_t{1} << node_number; }

// Lock-free snapshots. A snapshot takes a free guard for its length and
// publishes in it the record it is about to use; a record taken off a slot is
// retired, and freed only when no guard holds it. Every step on `held` and on
// the retired count is sequentially consistent: a retiring thread that finds no
// guard holding the record is ordered before any snapshot that could still find
// it in its slot, and a snapshot ending after a retire sees the count and frees
// it itself.
}  // namespace

// A cache line of its own: while taken, only the taker writes it.
struct SnapshotGuard {
  alignas(64) std::atomic<const NodeInfo*> held{nullptr};
  std::atomic<bool> taken{false};
  SnapshotGuard* next = nullptr;  // never changes once the guard is in the list
};

namespace {

// Registrations so far; never 0 (kAnyRegistration), even after it wraps.
std::uint32_t next_registration() {
  static std::atomic<std::uint32_t> last{0};
  std::uint32_t next = last.fetch_add(1) + 1;
  while (next == platform::kAnyRegistration) next = last.fetch_add(1) + 1;
  return next;
}

// Never destroyed, as the slots.
std::atomic<SnapshotGuard*> gGuards{nullptr};
std::mutex gRetiredMutex;
std::vector<std::shared_ptr<const NodeInfo>>& gRetired = *new std::vector<std::shared_ptr<const NodeInfo>>;
std::atomic<std::size_t> gRetiredCount{0};  // gRetired.size(), readable without the mutex

bool try_take(SnapshotGuard* guard) {
  bool free = false;
  return !guard->taken.load(std::memory_order_relaxed) &&
         guard->taken.compare_exchange_strong(free, true, std::memory_order_acquire);
}

// The guard this thread took last, tried first, so that a thread keeps to one
// line. A plain pointer: a guard is given back when its snapshot ends, so a
// thread's end has nothing to give back (a thread-local destructor would run,
// with some C runtimes, after the thread's storage is gone).
thread_local SnapshotGuard* tLastGuard = nullptr;

SnapshotGuard* take_guard() {
  if (tLastGuard != nullptr && try_take(tLastGuard)) return tLastGuard;
  for (SnapshotGuard* g = gGuards.load(); g != nullptr; g = g->next) {
    if (try_take(g)) return tLastGuard = g;
  }
  auto* fresh = new SnapshotGuard;
  fresh->taken.store(true);
  SnapshotGuard* head = gGuards.load();
  do {
    fresh->next = head;
  } while (!gGuards.compare_exchange_weak(head, fresh));
  return tLastGuard = fresh;
}

void give_back(SnapshotGuard* guard) {
  guard->held.store(nullptr);
  guard->taken.store(false, std::memory_order_release);
}

bool held_by_a_guard(const NodeInfo* record) {
  for (SnapshotGuard* g = gGuards.load(); g != nullptr; g = g->next) {
    if (g->held.load() == record) return true;
  }
  return false;
}

// Frees the retired records that no snapshot holds.
void free_unheld() {
  std::vector<std::shared_ptr<const NodeInfo>> released;  // released after the mutex
  {
    std::lock_guard<std::mutex> lock(gRetiredMutex);
    for (std::size_t i = 0; i < gRetired.size();) {
      if (held_by_a_guard(gRetired[i].get())) {
        ++i;
        continue;
      }
      released.push_back(std::move(gRetired[i]));
      gRetired[i] = std::move(gRetired.back());
      gRetired.pop_back();
    }
    gRetiredCount.store(gRetired.size());
  }
}

// Takes the slot's registered record off it; the record stays alive while a
// snapshot may hold it. Slot's mutex held; free_unheld follows once it is not
// (a record's release closes what its confinement holds open).
void unpublish(Slot& slot) {
  if (slot.registered.exchange(nullptr) == nullptr) return;
  std::lock_guard<std::mutex> lock(gRetiredMutex);
  gRetired.push_back(slot.record);
  gRetiredCount.store(gRetired.size());
}

bool in_range(std::int32_t node_number) {
  return static_cast<std::uint32_t>(node_number) < static_cast<std::uint32_t>(kNodeSlots);
}

// The record a free slot shows: every field kept but the argument vector.
std::shared_ptr<const NodeInfo> without_arguments(const NodeInfo& from) {
  auto copy = std::make_shared<NodeInfo>();
  copy->node_number = from.node_number;
  copy->registration = from.registration;
  copy->argc = from.argc;
  copy->stdin_handle = from.stdin_handle;
  copy->stdout_handle = from.stdout_handle;
  copy->stderr_handle = from.stderr_handle;
  copy->window_base = from.window_base;
  copy->dsp_memory_start = from.dsp_memory_start;
  copy->dsp_memory_end = from.dsp_memory_end;
  copy->bounds = from.bounds;
  copy->terminate_callback = from.terminate_callback;
  copy->terminate_argument = from.terminate_argument;
  // Nor its confinement: what it holds open (the root) goes with the node.
  // Requests still in service keep theirs in their snapshot; no request is
  // served from a removed record.
  return copy;
}

// The slot's record, made on first use for a slot never registered.
const std::shared_ptr<const NodeInfo>& record_of(Slot& slot, std::int32_t node_number) {
  if (!slot.record) {
    auto empty = std::make_shared<NodeInfo>();
    empty->node_number = node_number;
    slot.record = std::move(empty);
  }
  return slot.record;
}

}  // namespace

NodeInfo::~NodeInfo() { free_arg_vector(argc, argv); }

char** copy_arg_vector(std::int32_t count, const char* const* strings) {
  if (count <= 0 || strings == nullptr) return nullptr;
  char** vector = allocate_array<char*>(static_cast<std::size_t>(count));
  if (vector == nullptr) return nullptr;
  for (std::int32_t i = 0; i < count; ++i) {
    const char* source = strings[i] != nullptr ? strings[i] : "";
    const std::size_t length = std::strlen(source);
    vector[i] = allocate_array<char>(length + 1);
    if (vector[i] == nullptr) {
      free_arg_vector(i, vector);
      return nullptr;
    }
    std::memcpy(vector[i], source, length + 1);
  }
  return vector;
}

void free_arg_vector(std::int32_t count, char** vector) {
  if (vector == nullptr) return;
  for (std::int32_t i = 0; i < count; ++i) delete[] vector[i];
  delete[] vector;
}

std::int32_t args_count(const NodeInfo& node) { return node.argv != nullptr ? node.argc : 0; }

std::uint32_t args_size(const NodeInfo& node) {
  std::uint64_t total = 0;
  for (std::int32_t i = 0; i < args_count(node); ++i) total += std::strlen(node.argv[i]) + 1;
  return static_cast<std::uint32_t>(total);
}

void args_copy(const NodeInfo& node, char* destination) {
  for (std::int32_t i = 0; i < args_count(node); ++i) {
    const std::size_t length = std::strlen(node.argv[i]) + 1;
    std::memcpy(destination, node.argv[i], length);
    destination += length;
  }
}

std::size_t snapshot_guards() {
  std::size_t count = 0;
  for (SnapshotGuard* g = gGuards.load(); g != nullptr; g = g->next) ++count;
  return count;
}

NodeSnapshot::NodeSnapshot(std::int32_t node_number) {
  if (!in_range(node_number)) return;
  Slot& slot = gSlots[static_cast<std::size_t>(node_number)];
  const NodeInfo* record = slot.registered.load();
  if (record == nullptr) return;
  SnapshotGuard* guard = take_guard();
  while (record != nullptr) {
    guard->held.store(record);
    const NodeInfo* again = slot.registered.load();
    if (again == record) {
      node_ = record;
      guard_ = guard;
      return;
    }
    record = again;
  }
  give_back(guard);
}

NodeSnapshot::~NodeSnapshot() {
  if (guard_ == nullptr) return;
  give_back(guard_);
  if (gRetiredCount.load() != 0) free_unheld();
}

std::shared_ptr<const NodeInfo> registered_node(std::int32_t node_number) {
  if (!in_range(node_number)) return nullptr;
  Slot& slot = gSlots[static_cast<std::size_t>(node_number)];
  std::lock_guard<std::mutex> lock(slot.mutex);
  if ((gNodeMask.load() & bit_of(node_number)) == 0) return nullptr;
  return slot.record;
}

bool while_still_registered(const NodeInfo& registration, void (*step)(void* context), void* context) {
  const std::int32_t node_number = registration.node_number;
  if (!in_range(node_number)) return false;
  Slot& slot = gSlots[static_cast<std::size_t>(node_number)];
  std::lock_guard<std::mutex> lock(slot.mutex);
  if ((gNodeMask.load() & bit_of(node_number)) == 0 || slot.record.get() != &registration) return false;
  step(context);
  return true;
}

std::uint32_t node_mask() { return gNodeMask.load(); }

}  // namespace rpcserv

using rpcserv::gNodeMask;
using rpcserv::gSlots;
using rpcserv::NodeInfo;
using rpcserv::Slot;

std::int32_t RPCServ_add_node_info(std::int32_t node_number, std::int32_t argc,
                                   const char* const* argv, std::uint32_t stdin_handle,
                                   std::uint32_t stdout_handle, std::uint32_t stderr_handle,
                                   void* window_base, std::uint32_t dsp_memory_start,
                                   std::uint32_t dsp_memory_end,
                                   TerminateCallback terminate_callback, void* terminate_argument) {
  if (!rpcserv::in_range(node_number)) return 0;
  const auto bounds = rpcserv::DspWindow::from_bounds(window_base, dsp_memory_start, dsp_memory_end, true);
  if (!bounds) {
    rpcserv::diagnostic(
        "RPCServ_add_node_info(node=%d): window %08x..%08x at %p cannot be mapped; refused\n",
        node_number, dsp_memory_start, dsp_memory_end, window_base);
    return 0;
  }
  Slot& slot = gSlots[static_cast<std::size_t>(node_number)];
  std::lock_guard<std::mutex> lock(slot.mutex);
  if ((gNodeMask.load() & rpcserv::bit_of(node_number)) != 0) return 0;

  auto record = std::make_shared<NodeInfo>();
  record->node_number = node_number;
  record->registration = rpcserv::next_registration();
  record->argc = argc;
  record->argv = rpcserv::copy_arg_vector(argc, argv);
  record->stdin_handle = stdin_handle;
  record->stdout_handle = stdout_handle;
  record->stderr_handle = stderr_handle;
  record->window_base = window_base;
  record->dsp_memory_start = dsp_memory_start;
  record->dsp_memory_end = dsp_memory_end;
  record->bounds = *bounds;
  record->terminate_callback = terminate_callback;
  record->terminate_argument = terminate_argument;
  record->confinement = rpcserv::take_staged_confinement(node_number);
  platform::set_current_registration(node_number, record->registration);
  slot.record = std::move(record);
  slot.registered.store(slot.record.get());
  gNodeMask.fetch_or(rpcserv::bit_of(node_number));
  return 1;
}

void RPCServ_remove_node_info(std::int32_t node_number) {
  if (!rpcserv::in_range(node_number)) return;
  Slot& slot = gSlots[static_cast<std::size_t>(node_number)];
  std::unique_lock<std::mutex> lock(slot.mutex);
  if (slot.removing) {
    // The host and the node's exit request race: the first runs the callback,
    // the second returns once the node is gone. A callback that removes its own
    // node again returns at once.
    if (slot.remover != std::this_thread::get_id()) {
      slot.removal_done.wait(lock, [&] { return !slot.removing; });
    }
    return;
  }
  if ((gNodeMask.load() & rpcserv::bit_of(node_number)) == 0) return;

  slot.removing = true;
  slot.remover = std::this_thread::get_id();
  std::shared_ptr<const NodeInfo> registration = slot.record;
  lock.unlock();
  // The slot is still in use while the callback runs.
  if (registration->terminate_callback != nullptr) {
    registration->terminate_callback(registration->terminate_argument);
  }
  lock.lock();
  rpcserv::unpublish(slot);
  platform::set_current_registration(node_number, platform::kAnyRegistration);
  slot.record = rpcserv::without_arguments(*registration);
  gNodeMask.fetch_and(~rpcserv::bit_of(node_number));
  rpcserv::node_removed(node_number);
  slot.removing = false;
  slot.remover = std::thread::id();
  lock.unlock();
  rpcserv::free_unheld();
  slot.removal_done.notify_all();
  // The argument strings go with the last snapshot of `registration`.
}

void RPCServ_reset() {
  for (std::int32_t n = 0; n < rpcserv::kNodeSlots; ++n) {
    Slot& slot = gSlots[static_cast<std::size_t>(n)];
    std::lock_guard<std::mutex> lock(slot.mutex);
    // A removal under way clears the slot itself when its callback returns.
    if (slot.removing || (gNodeMask.load() & rpcserv::bit_of(n)) == 0) continue;
    // No callback; the argument strings are released rather than kept for good.
    rpcserv::unpublish(slot);
    platform::set_current_registration(n, platform::kAnyRegistration);
    slot.record = rpcserv::without_arguments(*slot.record);
    gNodeMask.fetch_and(~rpcserv::bit_of(n));
    rpcserv::node_removed(n);
  }
  rpcserv::free_unheld();
}

std::shared_ptr<const NodeInfo> RPCServ_get_node_info(std::int32_t node_number) {
  if (!rpcserv::in_range(node_number)) return nullptr;
  Slot& slot = gSlots[static_cast<std::size_t>(node_number)];
  std::lock_guard<std::mutex> lock(slot.mutex);
  return rpcserv::record_of(slot, node_number);
}
