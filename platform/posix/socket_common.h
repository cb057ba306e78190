// Helpers shared by the socket operations of platform/posix only.
#ifndef PLATFORM_POSIX_SOCKET_COMMON_H
#define PLATFORM_POSIX_SOCKET_COMMON_H

#include <cstdint>

namespace platform::posix {

// Records a descriptor the kernel just gave out as an issued socket; closes it
// and fails with EMFILE when it cannot be recorded.
std::int32_t issue_socket(int fd);

}  // namespace platform::posix

#endif
