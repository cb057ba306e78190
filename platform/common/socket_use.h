// Holds an issued socket for the length of one socket operation.
#ifndef PLATFORM_COMMON_SOCKET_USE_H
#define PLATFORM_COMMON_SOCKET_USE_H

#include <cstdint>

#include "platform/common/socket_os.h"
#include "platform/descriptor_table.h"

namespace platform {

// A number that is not an issued socket is refused as the socket layer refuses
// any value that is not a socket: with its "not a socket" error.
class SocketUse {
 public:
  explicit SocketUse(std::int32_t fd) : use_(fd, DescriptorKind::socket) {
    if (!use_) socket_os::set_not_a_socket();
  }
  explicit operator bool() const { return static_cast<bool>(use_); }
  // Closed meanwhile by another thread (the close waits for this use to end).
  bool closing() const { return use_.closing(); }

 private:
  DescriptorUse use_;
};

}  // namespace platform

#endif
