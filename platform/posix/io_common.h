// Helpers shared by the descriptor operations of platform/posix only.
#ifndef PLATFORM_POSIX_IO_COMMON_H
#define PLATFORM_POSIX_IO_COMMON_H

#include <climits>
#include <cstddef>
#include <cstdint>

#include <sys/types.h>

namespace platform::posix {

// A transfer count as one read or write takes it: results must fit 32 bits.
inline std::size_t bounded_count(std::uint32_t count) {
  return count > static_cast<std::uint32_t>(INT32_MAX) ? static_cast<std::size_t>(INT32_MAX) : count;
}

// write(2), retried on EINTR, that reports a pipe without readers as EPIPE instead
// of raising SIGPIPE: a DSP program or a host program that closed its end must
// not end the whole process.
ssize_t write_without_sigpipe(int fd, const void* buffer, std::size_t count);

}  // namespace platform::posix

#endif
