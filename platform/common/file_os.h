// What the file operations need from the host's C library, for a descriptor the
// caller holds in use as an issued file.
#ifndef PLATFORM_COMMON_FILE_OS_H
#define PLATFORM_COMMON_FILE_OS_H

#include <cstdint>

#include "platform/host_stat.h"

namespace platform::file_os {

// lseek with a 64-bit position; `whence` is SEEK_SET, SEEK_CUR or SEEK_END.
// The new position, or -1 with errno set.
std::int64_t seek(std::int32_t fd, std::int64_t offset, int whence);

// isatty: non-zero for a terminal.
std::int32_t is_terminal(std::int32_t fd);

// fstat and stat, in the classic encoding; 0, or -1 with errno set.
std::int32_t descriptor_status(std::int32_t fd, HostStat* out);
std::int32_t path_status(const char* path, HostStat* out);

}  // namespace platform::file_os

#endif
