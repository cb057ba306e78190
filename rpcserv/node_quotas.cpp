/*
 * Holds the quotas in force for all nodes, starting from the defaults, in atomics that need no
 * lock.
 */
#include "rpcserv/node_quotas.h"

#include <atomic>

namespace rpcserv {
namespace {

std::atomic<std::uint32_t> gDescriptors{kDefaultNodeQuotas.descriptors};
std::atomic<std::uint32_t> gListings{kDefaultNodeQuotas.listings};
std::atomic<std::uint32_t> gEnvironmentBytes{kDefaultNodeQuotas.environment_bytes};

}  // namespace

void set_node_quotas(const NodeQuotas& quotas) {
  gDescriptors.store(quotas.descriptors);
  gListings.store(quotas.listings);
  gEnvironmentBytes.store(quotas.environment_bytes);
}

NodeQuotas node_quotas() {
  // Each value is loaded by itself; the three are not one atomic unit.
  return NodeQuotas{gDescriptors.load(), gListings.load(), gEnvironmentBytes.load()};
}

}  // namespace rpcserv
