// The file operations both hosts do alike, over the host's C library calls in
// platform/common/file_os.h.
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/common/file_os.h"
#include "platform/file.h"

namespace platform {

std::int32_t file_close(std::int32_t fd) { return descriptor_close(fd, DescriptorKind::file); }

std::int32_t file_close_owned(std::int32_t owner) {
  return descriptor_close_owned(owner, DescriptorKind::file, nullptr);
}

std::int32_t file_lseek(std::int32_t fd, std::int32_t offset, std::int32_t origin) {
  static constexpr std::array<int, 3> kWhence{SEEK_SET, SEEK_CUR, SEEK_END};
  DescriptorUse use(fd, DescriptorKind::file);
  if (!use) return -1;
  if (origin < 0 || origin >= static_cast<std::int32_t>(kWhence.size())) {
    errno = EINVAL;
    return -1;
  }
  // Only a seek from the end needs the old position asked for: from the start
  // or the current position, it is the new one less the offset.
  const bool from_end = kWhence[static_cast<std::size_t>(origin)] == SEEK_END;
  const std::int64_t before = from_end ? file_os::seek(fd, 0, SEEK_CUR) : -1;
  const std::int64_t after = file_os::seek(fd, offset, kWhence[static_cast<std::size_t>(origin)]);
  if (after < 0) return -1;
  if (after > static_cast<std::int64_t>(INT32_MAX)) {
    const std::int64_t restore = from_end ? before : after - offset;
    if (restore >= 0) file_os::seek(fd, restore, SEEK_SET);
    errno = EINVAL;
    return -1;
  }
  return static_cast<std::int32_t>(after);
}

std::int32_t file_isatty(std::int32_t fd) {
  DescriptorUse use(fd, DescriptorKind::file);
  if (!use) return 0;
  return file_os::is_terminal(fd);
}

std::int32_t file_fstat(std::int32_t fd, HostStat* stat) {
  DescriptorUse use(fd, DescriptorKind::file);
  if (!use) return -1;
  if (stat == nullptr) {
    errno = EFAULT;
    return -1;
  }
  return file_os::descriptor_status(fd, stat);
}

std::int32_t file_stat(const char* path, HostStat* stat) {
  if (path == nullptr || stat == nullptr) {
    errno = EFAULT;
    return -1;
  }
  return file_os::path_status(path, stat);
}

}  // namespace platform
