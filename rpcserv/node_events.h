// What the service families hold for a node beyond its registration, released
// when the node goes. The registry calls node_removed with the node's slot held,
// right after the node stopped being registered (removal or reset), so that a
// new registration of the same number never sees the old node's resources.
#ifndef RPCSERV_NODE_EVENTS_H
#define RPCSERV_NODE_EVENTS_H

#include <cstdint>

namespace rpcserv {

// A family's release of one node's resources: short, never blocking on a
// request, never calling back into the registry.
using NodeRemovedHook = void (*)(std::int32_t node_number);

// Runs every family's hook for `node_number`.
void node_removed(std::int32_t node_number);

}  // namespace rpcserv

#endif
