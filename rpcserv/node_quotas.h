// What one node may hold of the host at a time, so that no DSP program can take
// what the host process and the other nodes need: descriptors (files, library
// files and sockets), directory listings, and the environment text it adds.
// Over a quota a request fails with EMFILE (24) or ENOMEM (12) and changes
// nothing. The session layer sets them from the settings at start-up.
#ifndef RPCSERV_NODE_QUOTAS_H
#define RPCSERV_NODE_QUOTAS_H

#include <cstdint>

namespace rpcserv {

struct NodeQuotas {
  std::uint32_t descriptors = 256;          // open at once
  std::uint32_t listings = 64;              // open at once
  std::uint32_t environment_bytes = 65536;  // HC_PUTENV text ("NAME=value" and its zero)
};

inline constexpr NodeQuotas kDefaultNodeQuotas{};

void set_node_quotas(const NodeQuotas& quotas);
NodeQuotas node_quotas();

}  // namespace rpcserv

#endif
