// The node registry: one NodeInfo per node in 32 slots, and the node's
// command-line arguments.
//
// Each slot publishes an immutable registration. A request takes one snapshot
// when it starts and keeps it, argument strings included, until it ends, so a
// removal on another thread never releases what a request is reading. A
// removal publishes a copy of the record without its argument vector and its
// confinement: the other fields keep their values, as the slot's record keeps
// them.
#ifndef RPCSERV_NODE_REGISTRY_H
#define RPCSERV_NODE_REGISTRY_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "rpcserv/byte_order.h"
#include "rpcserv/dsp_window.h"
#include "rpcserv/rpcserv.h"

namespace rpcserv {

inline constexpr std::int32_t kNodeSlots = 32;

struct NodeInfo {
  std::int32_t node_number = 0;
  // This registration among all of the process's (from 1): the descriptors its
  // requests open are its own, not a later registration's of the same node.
  std::uint32_t registration = 0;
  std::int32_t argc = 0;
  // The registry's own copy of the strings; null when argc is 0 or the copy
  // failed (argc is kept then). Released with the record.
  char** argv = nullptr;
  std::uint32_t stdin_handle = 0;
  std::uint32_t stdout_handle = 0;
  std::uint32_t stderr_handle = 0;
  // The window: host address of dsp_memory_start, and the exclusive end.
  void* window_base = nullptr;
  std::uint32_t dsp_memory_start = 0;
  std::uint32_t dsp_memory_end = 0;
  // The same bounds as checked when the record was made (empty for bounds that
  // make no window), so that a request does not check them again.
  DspWindow bounds;
  TerminateCallback terminate_callback = nullptr;
  void* terminate_argument = nullptr;
  // What the node may reach (node_policy.h); null: everything, as without a
  // policy.
  std::shared_ptr<const class Confinement> confinement;

  NodeInfo() = default;
  NodeInfo(const NodeInfo&) = delete;
  NodeInfo& operator=(const NodeInfo&) = delete;
  ~NodeInfo();

  // The window with the process-wide byte order (which may change between
  // requests); empty if the bounds are bad (registration refuses those, so only
  // a never-registered record has them).
  DspWindow window() const { return bounds.with_byte_order(same_byte_order()); }
};

// A deep copy of `count` strings, each in an allocation of its own; null for a
// count of 0 or less, or when memory runs out (nothing is kept then). A null
// string is copied as an empty one.
char** copy_arg_vector(std::int32_t count, const char* const* strings);
// Releases the first `count` strings and the vector; null is nothing to release.
void free_arg_vector(std::int32_t count, char** vector);

// The arguments a DSP program sees. A record without a vector (argc 0, or a
// copy that failed) has none: count 0, size 0, nothing copied, so that no
// service reads through a missing vector.
std::int32_t args_count(const NodeInfo& node);
// Bytes of all strings, each with its terminating zero.
std::uint32_t args_size(const NodeInfo& node);
// Writes the strings, each with its zero, back to back; `destination` must
// hold args_size(node) bytes.
void args_copy(const NodeInfo& node, char* destination);

// The registration of a node that is in use, or null (number out of range,
// slot free). This is the snapshot a request works on.
std::shared_ptr<const NodeInfo> registered_node(std::int32_t node_number);

// The same snapshot for a request's length, taken without a lock and without
// touching a reference count (every request takes one): the snapshot publishes
// the record it reads in a guard it takes for its length, and a removal frees a
// replaced record only once no guard holds it. Snapshots nest (a request within
// a request takes a second guard).
struct SnapshotGuard;
class NodeSnapshot {
 public:
  explicit NodeSnapshot(std::int32_t node_number);
  ~NodeSnapshot();
  NodeSnapshot(const NodeSnapshot&) = delete;
  NodeSnapshot& operator=(const NodeSnapshot&) = delete;

  explicit operator bool() const { return node_ != nullptr; }
  const NodeInfo& operator*() const { return *node_; }
  const NodeInfo* operator->() const { return node_; }

 private:
  const NodeInfo* node_ = nullptr;
  SnapshotGuard* guard_ = nullptr;  // publishes node_ while the snapshot lasts
};

// How many guards the snapshots have made: at most as many as snapshots were
// ever held at once, since each gives its guard back when it ends.
std::size_t snapshot_guards();

// Runs `step(context)` while the slot of `registration`'s node cannot change,
// if `registration` is still the node's registration; false, with nothing run,
// once the node has been removed. For what a request acquires for its node:
// the removal's clean-up (node_events.h) either comes after the step or the
// request learns that it must release the thing itself.
bool while_still_registered(const NodeInfo& registration, void (*step)(void* context), void* context);

// Bit n set while slot n holds a registered node.
std::uint32_t node_mask();

}  // namespace rpcserv

// The record of slot `node_number`, in use or not; null below 0 or above 31.
std::shared_ptr<const rpcserv::NodeInfo> RPCServ_get_node_info(std::int32_t node_number);

#endif
