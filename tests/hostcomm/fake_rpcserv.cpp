// A request service that records what the message server asks of it: a 32-slot
// registry with terminate callbacks, the in-service mark and a replaceable serve.
// First: platform/host_stat.h cannot follow <sys/stat.h>, whose st_atime macros
// rename its fields.
#include "rpcserv/rpcserv.h"

#include <map>
#include <mutex>

#include "harness.h"
#include "hostcomm/hostcomm.h"

namespace hostcomm_test {
namespace {

// A node must be registered in one of the slots before its blocks can be marked; marking sets a
// block's recorded state to 2 and serving sets it to 1. Tests steer this through the requests_
// functions, which replace the serve handler, refuse chosen blocks or turn the shared path away,
// and read back counters and the last registration. One mutex guards the whole record. The
// terminate callback and the serve handler are called with it released, because they may block or
// call back into these functions.
constexpr int kSlots = 32;

struct Slot {
  bool used = false;
  TerminateCallback callback = nullptr;
  void* argument = nullptr;
};

struct Requests {
  std::mutex mutex;
  Slot slots[kSlots];
  std::map<std::uint32_t, std::uint32_t> states;
  std::vector<std::uint32_t> refused;
  std::function<void(std::uint32_t, std::int32_t)> handler;
  // Empty until the message layer sets it, so a test can tell "not set" from false.
  std::optional<bool> same_byte_order;
  std::optional<Registration> last_registration;
  int serve_calls = 0, mark_calls = 0, reset_calls = 0, add_calls = 0;
  bool to_own_threads = false;
};

Requests& requests() {
  static Requests r;
  return r;
}

// Reads one field of the fake under its lock.
template <typename Field>
Field read_locked(Field Requests::*field) {
  Requests& r = requests();
  std::lock_guard<std::mutex> guard(r.mutex);
  // The copy is made before the guard is released, so the caller gets a consistent value even for
  // the structured fields.
  return r.*field;
}

bool slot_used(Requests& r, std::int32_t node) {
  // The caller must hold the mutex. The range test comes first, so a negative node or 32 is
  // answered with false without indexing the array.
  return node >= 0 && node < kSlots && r.slots[node].used;
}

}  // namespace

void requests_reset() {
  Requests& r = requests();
  std::lock_guard<std::mutex> guard(r.mutex);
  // Registered terminate callbacks are dropped without being called.
  for (Slot& slot : r.slots) slot = Slot{};
  r.states.clear();
  r.refused.clear();
  r.handler = nullptr;
  r.same_byte_order.reset();
  r.last_registration.reset();
  r.serve_calls = r.mark_calls = r.reset_calls = r.add_calls = 0;
  r.to_own_threads = false;
}

void requests_route_to_own_threads() {
  Requests& r = requests();
  std::lock_guard<std::mutex> guard(r.mutex);
  // Stays on until requests_reset.
  r.to_own_threads = true;
}

void requests_set_serve_handler(std::function<void(std::uint32_t, std::int32_t)> handler) {
  Requests& r = requests();
  std::lock_guard<std::mutex> guard(r.mutex);
  r.handler = std::move(handler);
}

void requests_refuse_block(std::uint32_t block) {
  Requests& r = requests();
  std::lock_guard<std::mutex> guard(r.mutex);
  r.refused.push_back(block);
}

std::uint32_t requests_block_state(std::uint32_t block) {
  Requests& r = requests();
  std::lock_guard<std::mutex> guard(r.mutex);
  auto it = r.states.find(block);
  // 0 stands for a block that was neither marked nor served since the last reset.
  return it == r.states.end() ? 0 : it->second;
}

int requests_serve_calls() { return read_locked(&Requests::serve_calls); }

int requests_mark_calls() { return read_locked(&Requests::mark_calls); }

int requests_reset_calls() { return read_locked(&Requests::reset_calls); }

int requests_add_calls() { return read_locked(&Requests::add_calls); }

std::optional<bool> requests_same_byte_order() { return read_locked(&Requests::same_byte_order); }

std::optional<Registration> requests_last_registration() { return read_locked(&Requests::last_registration); }

// Passes empty callbacks, since this service's RPCServ_init ignores them and reports success.
std::int32_t init_layer(std::int32_t endianness) { return QV1IF_init(CrtCallbacks{}, endianness); }

void requests_remove_node(std::int32_t node_number) { RPCServ_remove_node_info(node_number); }

}  // namespace hostcomm_test

using hostcomm_test::requests;

void RPCServ_set_same_byte_order(bool same) {
  auto& r = requests();
  std::lock_guard<std::mutex> guard(r.mutex);
  r.same_byte_order = same;
}

std::int32_t RPCServ_init(const CrtCallbacks&) { return 1; }

std::int32_t RPCServ_add_node_info(std::int32_t node_number, std::int32_t argc,
                                   const char* const* argv, std::uint32_t stdin_handle,
                                   std::uint32_t stdout_handle, std::uint32_t stderr_handle,
                                   void* window_base, std::uint32_t dsp_memory_start,
                                   std::uint32_t dsp_memory_end, TerminateCallback terminate_callback,
                                   void* terminate_argument) {
  auto& r = requests();
  std::lock_guard<std::mutex> guard(r.mutex);
  ++r.add_calls;
  hostcomm_test::Registration reg;
  reg.node_number = node_number;
  reg.argc = argc;
  // A null argv is accepted: the count is recorded as given and the list stays empty.
  for (std::int32_t i = 0; i < argc && argv != nullptr; ++i) reg.argv.emplace_back(argv[i]);
  reg.stdin_handle = stdin_handle;
  reg.stdout_handle = stdout_handle;
  reg.stderr_handle = stderr_handle;
  reg.window_base = window_base;
  reg.dsp_memory_start = dsp_memory_start;
  reg.dsp_memory_end = dsp_memory_end;
  reg.terminate_callback = terminate_callback;
  reg.terminate_argument = terminate_argument;
  // Recorded before the slot is checked, so a test can also inspect a registration that is then
  // refused.
  r.last_registration = reg;
  // Refuses nodes outside 0 to 31 and a slot that is still in use, so a node has to be removed
  // before it can be added again.
  if (node_number < 0 || node_number >= hostcomm_test::kSlots || r.slots[node_number].used) return 0;
  r.slots[node_number] = {true, terminate_callback, terminate_argument};
  return 1;
}

void RPCServ_remove_node_info(std::int32_t node_number) {
  auto& r = requests();
  TerminateCallback callback = nullptr;
  void* argument = nullptr;
  {
    std::lock_guard<std::mutex> guard(r.mutex);
    // A second removal of the same node ends here, so its callback is not called again.
    if (!hostcomm_test::slot_used(r, node_number)) return;
    callback = r.slots[node_number].callback;
    argument = r.slots[node_number].argument;
  }
  // Called without the lock, which the callback would need for calls into the registry. As the
  // slot still counts as used, blocks of the node can be marked meanwhile and a new registration
  // of it is refused.
  if (callback != nullptr) callback(argument);  // while the slot is still in use
  std::lock_guard<std::mutex> guard(r.mutex);
  r.slots[node_number].used = false;
}

void RPCServ_reset() {
  auto& r = requests();
  std::lock_guard<std::mutex> guard(r.mutex);
  ++r.reset_calls;
  // Frees the slots without running their terminate callbacks, unlike a removal node by node.
  // Block states and counters are kept.
  for (auto& slot : r.slots) slot.used = false;
}

volatile void* RPCServ_map_hostcall(std::uint32_t, std::int32_t) { return nullptr; }

// Refused blocks fit no window in either byte order here.
bool RPCServ_block_fits_other_byte_order(std::uint32_t, std::int32_t, std::uint32_t*) { return false; }

bool RPCServ_mark_in_service(std::uint32_t block_address, std::int32_t node_number) {
  auto& r = requests();
  std::lock_guard<std::mutex> guard(r.mutex);
  // Counts attempts, including those refused below for an unregistered node or a refused block. A
  // refusal leaves the block's state as it was.
  ++r.mark_calls;
  if (!hostcomm_test::slot_used(r, node_number)) return false;
  for (std::uint32_t refused : r.refused) {
    if (refused == block_address) return false;
  }
  r.states[block_address] = 2;
  return true;
}

std::int32_t RPCServ_serve(std::uint32_t block_address, std::int32_t node_number) {
  auto& r = requests();
  std::function<void(std::uint32_t, std::int32_t)> handler;
  {
    std::lock_guard<std::mutex> guard(r.mutex);
    ++r.serve_calls;
    // Copied so that it can run unlocked: a handler may block for long, and other threads must
    // still be able to mark and serve blocks.
    handler = r.handler;
  }
  if (handler) handler(block_address, node_number);
  std::lock_guard<std::mutex> guard(r.mutex);
  // Set after the handler returns, so a test that looks while the handler runs still sees the 2
  // left by marking.
  r.states[block_address] = 1;
  return 1;
}

// The fake's requests are served on the shared threads, unless a test routes
// them all to the nodes' own.
std::int32_t RPCServ_serve_shared(std::uint32_t block_address, std::int32_t node_number) {
  // Nothing is served or counted on this path: a marked block stays at 2 until RPCServ_serve is
  // called for it.
  if (hostcomm_test::read_locked(&hostcomm_test::Requests::to_own_threads)) return kServeWaits;
  return RPCServ_serve(block_address, node_number);
}

std::int32_t RPCServ_mark_and_serve_shared(std::uint32_t block_address, std::int32_t node_number) {
  // A block that could not be marked is not served, and the distinct result keeps this case apart
  // from kServeWaits, where marking succeeded.
  if (!RPCServ_mark_in_service(block_address, node_number)) return kNotReached;
  return RPCServ_serve_shared(block_address, node_number);
}
