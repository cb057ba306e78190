#include "platform/common/descriptor_os.h"

#include <cerrno>

#include <unistd.h>

namespace platform::descriptor_os {

std::int32_t close_once(std::int32_t fd, DescriptorKind) {
  // Linux frees the number even when close reports EINTR; a retry could close a
  // number that another thread has just been given.
  return ::close(fd) == 0 ? 0 : -1;
}

bool kinds_share_numbers() { return true; }

SavedErrors save_errors() { return SavedErrors{errno, 0}; }

void restore_errors(const SavedErrors& saved) { errno = saved.c_errno; }

}  // namespace platform::descriptor_os
