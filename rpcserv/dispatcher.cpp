// RPCServ_serve: reaches the block through the node's window, runs the opcode's
// service and completes the block. Also the callback table and the block
// mapping that the message server uses before it calls the dispatcher.
#include <atomic>
#include <cstring>
#include <forward_list>
#include <memory>
#include <mutex>

#include "platform/acting_node.h"
#include "platform/errors.h"
#include "rpcserv/byte_order.h"
#include "rpcserv/diagnostics.h"
#include "rpcserv/error_translation.h"
#include "rpcserv/hostcall_block.h"
#include "rpcserv/node_registry.h"
#include "rpcserv/opcode_table.h"
#include "rpcserv/request.h"
#include "rpcserv/request_observer.h"
#include "rpcserv/rpcserv.h"
#include "rpcserv/waiting_requests.h"

namespace rpcserv {
namespace {

// Set by RPCServ_init before the server threads start; a request takes the
// table current at its start, so a later init never changes one under way.
// Tables are kept for the process's life (an init is rare, a request is not;
// one copy of each distinct table):
// a request reads the pointer once and takes no lock and no reference.
const CrtCallbacks kNoCallbacks{};
std::atomic<const CrtCallbacks*> gCallbacks{&kNoCallbacks};
std::mutex gTablesMutex;
// Guarded by gTablesMutex; never destroyed, as server threads may still serve
// while the process exits.
std::forward_list<CrtCallbacks>& gTables = *new std::forward_list<CrtCallbacks>;

const CrtCallbacks& current_callbacks() { return *gCallbacks.load(std::memory_order_acquire); }

// The block of a registered node at the address as the message carries it.
std::optional<HostCallBlock> reach_block(const NodeInfo& node, std::uint32_t block_address) {
  const DspWindow window = node.window();
  return HostCallBlock::map(window, window.convert32(block_address));
}

void answer_not_served(const HostCallBlock& block, std::int32_t node_number) {
  block.write(BlockWord::error,
              static_cast<std::uint32_t>(dsp_error_number(platform::host_errno::kENOSYS)));
  block.write(BlockWord::state, kStateNotServed);
  block.handshake(node_number);
}

}  // namespace
}  // namespace rpcserv

using rpcserv::BlockWord;

std::int32_t RPCServ_init(const CrtCallbacks& callbacks) {
  std::lock_guard<std::mutex> lock(rpcserv::gTablesMutex);
  // A table kept already is used again, so that repeated inits keep one each.
  const CrtCallbacks* table = nullptr;
  for (const CrtCallbacks& kept : rpcserv::gTables) {
    if (std::memcmp(&kept, &callbacks, sizeof callbacks) == 0) table = &kept;
  }
  if (table == nullptr) table = &rpcserv::gTables.emplace_front(callbacks);
  rpcserv::gCallbacks.store(table, std::memory_order_release);
  return 1;
}

volatile void* RPCServ_map_hostcall(std::uint32_t block_address, std::int32_t node_number) {
  auto node = rpcserv::registered_node(node_number);
  if (!node) return nullptr;
  auto block = rpcserv::reach_block(*node, block_address);
  return block ? block->host() : nullptr;
}

bool RPCServ_mark_in_service(std::uint32_t block_address, std::int32_t node_number) {
  auto node = rpcserv::registered_node(node_number);
  if (!node) return false;
  auto block = rpcserv::reach_block(*node, block_address);
  if (!block) return false;
  block->write_raw(BlockWord::state, rpcserv::kStateInService);
  return true;
}

bool RPCServ_block_fits_other_byte_order(std::uint32_t block_address, std::int32_t node_number,
                                         std::uint32_t* address) {
  auto node = rpcserv::registered_node(node_number);
  if (!node) return false;
  const std::uint32_t swapped = rpcserv::byte_swap32(block_address);
  if (!rpcserv::reach_block(*node, swapped)) return false;
  *address = node->window().convert32(swapped);
  return true;
}

namespace rpcserv {
namespace {

// A reached block of a registered node; `node` is the record that the caller's
// snapshot keeps alive, argument strings included, until the request is
// complete, even if the node is removed meanwhile.
std::int32_t serve_reached(const NodeInfo& node, const HostCallBlock& block, std::int32_t node_number,
                           bool shared_thread) {
  // Its handshakes cost what its own thread can spare.
  if (shared_thread && handshake_breaker(node_number)) return kServeWaits;
  const rpcserv::OpcodeRow* row = rpcserv::find_opcode(block.read(BlockWord::opcode));
  if (row == nullptr || row->service == nullptr) {
    rpcserv::answer_not_served(block, node_number);
    return 1;
  }
  rpcserv::Request request(node, block, *row, rpcserv::current_callbacks());
  // What the request reaches by number (descriptors, console) must be this node's.
  const platform::ActingNode acting(node_number, node.registration);
  if (shared_thread && request_may_wait(request)) return kServeWaits;
  // Off, observation costs this one load.
  const std::uint32_t observing = rpcserv::observe::gSwitches.load(std::memory_order_relaxed);
  if (observing == 0) {
    row->service(request);
  } else {
    rpcserv::observe::serve_observed(request, *row, observing);
  }
  // Last word written, whatever the service's outcome.
  block.write(BlockWord::state, rpcserv::kStateDone);
  block.handshake(node_number);
  return 1;
}

std::int32_t serve_block(std::uint32_t block_address, std::int32_t node_number, bool shared_thread) {
  const rpcserv::NodeSnapshot node(node_number);
  if (!node) {
    // Its memory may be gone already: touch nothing.
    rpcserv::diagnostic(
        "RPCServ_serve(block=%08x, node=%d): the node is not registered; block not touched\n",
        block_address, node_number);
    return 1;
  }
  auto block = rpcserv::reach_block(*node, block_address);
  if (!block) {
    // One line per bad block: the mapping calls before this one stay silent.
    rpcserv::diagnostic(
        "RPCServ_serve(block=%08x, node=%d): the block's %u bytes are not inside the node's "
        "window; nothing written\n",
        node->window().convert32(block_address), node_number, rpcserv::kHostCallSize);
    return 1;
  }
  return serve_reached(*node, *block, node_number, shared_thread);
}

}  // namespace
}  // namespace rpcserv

std::int32_t RPCServ_serve(std::uint32_t block_address, std::int32_t node_number) {
  return rpcserv::serve_block(block_address, node_number, false);
}

std::int32_t RPCServ_serve_shared(std::uint32_t block_address, std::int32_t node_number) {
  return rpcserv::serve_block(block_address, node_number, true);
}

// One look-up of the node and one check of the block for both steps.
std::int32_t RPCServ_mark_and_serve_shared(std::uint32_t block_address, std::int32_t node_number) {
  const rpcserv::NodeSnapshot node(node_number);
  if (!node) return kNotReached;
  auto block = rpcserv::reach_block(*node, block_address);
  if (!block) return kNotReached;
  block->write_raw(BlockWord::state, rpcserv::kStateInService);
  return rpcserv::serve_reached(*node, *block, node_number, true);
}
