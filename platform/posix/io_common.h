// Helpers shared by the descriptor operations of platform/posix only.
#ifndef PLATFORM_POSIX_IO_COMMON_H
#define PLATFORM_POSIX_IO_COMMON_H

#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>

#include <sys/types.h>

struct stat;

namespace platform {
struct DirSearch;
struct HostStat;
}  // namespace platform

namespace platform::posix {

// A transfer count as one read or write takes it: results must fit 32 bits.
inline std::size_t bounded_count(std::uint32_t count) {
  return count > static_cast<std::uint32_t>(INT32_MAX) ? static_cast<std::size_t>(INT32_MAX) : count;
}

// write(2), retried on EINTR, that reports a pipe without readers as EPIPE instead
// of raising SIGPIPE: a DSP program or a host program that closed its end must
// not end the whole process.
ssize_t write_without_sigpipe(int fd, const void* buffer, std::size_t count);

// The open(2) flags for host open flags (file.h): always close-on-exec and
// without a controlling terminal. False for access mode 3.
bool posix_open_flags(std::int32_t host_flags, int* posix);
// A status record in the classic encoding.
void fill_host_stat(const struct stat& st, HostStat* out);
// open(2) through `open_with(flags)` without its blocking waits: a FIFO opened
// for writing waits for a reader (`names_fifo` tells an ENXIO of a FIFO from
// others) by retrying, one opened for reading until a writer has written or come
// and gone, both under the thread's wait limits (EINTR when they end it). FIFOs,
// terminals and other devices stay non-blocking, so that file_read and
// file_write wait for them only under those limits.
int open_without_blocking(int flags, const std::function<int(int)>& open_with,
                          const std::function<bool()>& names_fifo);
// Issues an open file as file_open does; -1 (fd closed, errno EMFILE) when the
// table is full.
std::int32_t issue_file(int fd, std::int32_t host_flags);
// A listing of the open directory `fd`, which it then owns; null (fd closed)
// when it cannot be made.
DirSearch* dir_search_from_descriptor(int fd);

}  // namespace platform::posix

#endif
