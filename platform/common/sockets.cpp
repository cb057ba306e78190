// The socket calls that are the same on both hosts: closing.
#include "platform/sockets.h"

#include <cerrno>

#include "platform/common/socket_os.h"
#include "platform/descriptor_table.h"

namespace platform {

std::int32_t socket_close(std::int32_t fd) {
  const std::int32_t result =
      descriptor_close_waking(fd, DescriptorKind::socket, socket_os::wake_blocked);
  if (result < 0 && errno == EBADF) socket_os::set_not_a_socket();
  return result;
}

std::int32_t socket_close_owned(std::int32_t owner) {
  return descriptor_close_owned(owner, DescriptorKind::socket, socket_os::wake_blocked);
}

}  // namespace platform
