#include "rpcserv/node_descriptors.h"

#include <cerrno>
#include <mutex>

#include "platform/acting_node.h"
#include "platform/file.h"
#include "platform/sockets.h"
#include "rpcserv/node_quotas.h"

namespace rpcserv {
namespace {

// Serialises the quota's count with the claim that follows it, so that requests
// of one node running at once cannot together pass the quota.
std::mutex gClaimMutex;

struct Claim {
  std::int32_t fd;
  platform::DescriptorKind kind;
  std::int32_t owner;
  bool over_quota;
};

bool under_quota(std::int32_t owner) {
  return static_cast<std::uint32_t>(platform::descriptor_count_owned(owner)) <
         node_quotas().descriptors;
}

void set_owner(void* context) {
  auto* claim = static_cast<Claim*>(context);
  // Counted with the new descriptor in: a descriptor opened by a request is its
  // node's from its issue on (platform/acting_node.h), so it may be in already.
  platform::descriptor_set_owner(claim->fd, claim->kind, claim->owner);
  claim->over_quota =
      static_cast<std::uint32_t>(platform::descriptor_count_owned(claim->owner)) > node_quotas().descriptors;
}

void close_unclaimed(std::int32_t fd, platform::DescriptorKind kind) {
  // When the node's registration was removed meanwhile, its clean-up has closed
  // the descriptor already, and the number may be the next registration's by now.
  if (platform::descriptor_owned_elsewhere(fd, kind)) return;
  const int saved = errno;
  // Closed by the library itself: the host's open callback may have opened it
  // outside the request, with no owner.
  const platform::ActingNode library(platform::kNoActingNode);
  if (kind == platform::DescriptorKind::socket) {
    platform::socket_close(fd);
  } else {
    platform::file_close(fd);
  }
  errno = saved;
}

}  // namespace

bool descriptor_room(const Request& request) { return under_quota(request.node_number()); }

bool claim_descriptor(const Request& request, std::int32_t fd, platform::DescriptorKind kind) {
  if (fd < 0) return true;
  Claim claim{fd, kind, request.node_number(), false};
  bool registered = false;
  {
    std::lock_guard<std::mutex> lock(gClaimMutex);
    // Under the registration, so that the removal's clean-up cannot slip in
    // between the check and the claim.
    registered = while_still_registered(request.node(), set_owner, &claim);
  }
  if (registered && !claim.over_quota) return true;
  close_unclaimed(fd, kind);
  return !claim.over_quota;
}

void close_node_descriptors(std::int32_t node_number) {
  platform::file_close_owned(node_number);
  platform::socket_close_owned(node_number);
}

}  // namespace rpcserv
