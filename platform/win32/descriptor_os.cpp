// Files are the C library's descriptors and sockets are socket handles: two
// numberings that can meet, each closed by its own call.
#include "platform/common/descriptor_os.h"

#include <winsock2.h>

#include <io.h>

namespace platform::descriptor_os {

std::int32_t close_once(std::int32_t fd, DescriptorKind kind) {
  if (kind == DescriptorKind::socket) {
    return ::closesocket(static_cast<SOCKET>(static_cast<std::uint32_t>(fd))) == 0 ? 0 : -1;
  }
  return ::_close(fd) == 0 ? 0 : -1;
}

bool kinds_share_numbers() { return false; }

}  // namespace platform::descriptor_os
