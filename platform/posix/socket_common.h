// Helpers shared by the socket operations of platform/posix only.
#ifndef PLATFORM_POSIX_SOCKET_COMMON_H
#define PLATFORM_POSIX_SOCKET_COMMON_H

#include <cerrno>
#include <cstdint>

#include "platform/descriptor_table.h"

namespace platform::posix {

// Holds an issued socket for one operation. A number that is not one is refused
// as the socket layer refuses any value that is not a socket: ENOTSOCK.
class SocketUse {
 public:
  explicit SocketUse(std::int32_t fd) : use_(fd, DescriptorKind::socket) {
    if (!use_) errno = ENOTSOCK;
  }
  explicit operator bool() const { return static_cast<bool>(use_); }

 private:
  DescriptorUse use_;
};

// Records a descriptor the kernel just gave out as an issued socket; closes it
// and fails with EMFILE when it cannot be recorded.
std::int32_t issue_socket(int fd);

}  // namespace platform::posix

#endif
