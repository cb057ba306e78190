// The host descriptors that a node's requests opened (files, library files,
// sockets) belong to the node and are closed when it goes, so that a program
// that exits or dies without closing them leaves nothing open on the host.
// No other node may use such a descriptor (platform/acting_node.h).
#ifndef RPCSERV_NODE_DESCRIPTORS_H
#define RPCSERV_NODE_DESCRIPTORS_H

#include <cstdint>

#include "platform/descriptor_table.h"
#include "rpcserv/request.h"

namespace rpcserv {

// Whether the request's node holds fewer descriptors than its quota: checked
// before an open, so that an open over the quota has no effect at all.
bool descriptor_room(const Request& request);

// Makes `fd`, just opened for `request` (a negative result is ignored), its
// node's. When the node was removed while the open was under way, `fd` is
// closed at once: nobody is left to close it. False when the node holds its
// quota already (another request of the node opened one meanwhile): `fd` is
// closed then, and the request fails with EMFILE.
bool claim_descriptor(const Request& request, std::int32_t fd, platform::DescriptorKind kind);

// Closes every descriptor of node `node_number` (a NodeRemovedHook).
void close_node_descriptors(std::int32_t node_number);

}  // namespace rpcserv

#endif
