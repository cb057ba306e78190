#include "rpcserv/node_descriptors.h"

#include <cerrno>

#include "platform/file.h"
#include "platform/sockets.h"

namespace rpcserv {
namespace {

struct Claim {
  std::int32_t fd;
  platform::DescriptorKind kind;
  std::int32_t owner;
};

void set_owner(void* context) {
  const auto* claim = static_cast<const Claim*>(context);
  platform::descriptor_set_owner(claim->fd, claim->kind, claim->owner);
}

}  // namespace

void claim_descriptor(const Request& request, std::int32_t fd, platform::DescriptorKind kind) {
  if (fd < 0) return;
  Claim claim{fd, kind, request.node_number()};
  // Under the registration, so that the removal's clean-up cannot slip in
  // between the check and the claim.
  if (while_still_registered(request.node(), set_owner, &claim)) return;
  const int saved = errno;
  if (kind == platform::DescriptorKind::socket) {
    platform::socket_close(fd);
  } else {
    platform::file_close(fd);
  }
  errno = saved;
}

void close_node_descriptors(std::int32_t node_number) {
  platform::file_close_owned(node_number);
  platform::socket_close_owned(node_number);
}

}  // namespace rpcserv
