#include "rpcserv/node_events.h"

#include "rpcserv/dir_listing_table.h"
#include "rpcserv/environment_quota.h"
#include "rpcserv/node_descriptors.h"
#include "rpcserv/waiting_requests.h"

namespace rpcserv {
namespace {

// One row per family that keeps something per node.
constexpr NodeRemovedHook gNodeRemovedHooks[] = {
    close_node_dir_listings,  // directory listings a program did not close
    close_node_descriptors,   // files, library files and sockets it did not close
    forget_node_environment,  // its account of the environment it added
    forget_handshake_breaker, // the next program on the node starts afresh
};

}  // namespace

void node_removed(std::int32_t node_number) {
  for (NodeRemovedHook hook : gNodeRemovedHooks) hook(node_number);
}

}  // namespace rpcserv
