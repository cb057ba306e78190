#include "platform/common/descriptor_os.h"

#include <unistd.h>

namespace platform::descriptor_os {

std::int32_t close_once(std::int32_t fd, DescriptorKind) {
  // Linux frees the number even when close reports EINTR; a retry could close a
  // number that another thread has just been given.
  return ::close(fd) == 0 ? 0 : -1;
}

bool kinds_share_numbers() { return true; }

}  // namespace platform::descriptor_os
