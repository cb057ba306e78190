// The host program's own C-library descriptors, set beside the ones issued to
// DSP programs, in one form for Linux and Windows: none is inherited by child
// processes.
#ifndef TESTS_DESCRIPTORS_HOST_DESCRIPTORS_H
#define TESTS_DESCRIPTORS_HOST_DESCRIPTORS_H

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace hostfd {

inline bool pipe(int ends[2]) {
#if defined(_WIN32)
  return ::_pipe(ends, 4096, _O_BINARY | _O_NOINHERIT) == 0;
#else
  return ::pipe2(ends, O_CLOEXEC) == 0;
#endif
}

inline bool is_open(int fd) {
#if defined(_WIN32)
  return ::_get_osfhandle(fd) != -1;
#else
  return ::fcntl(fd, F_GETFD) != -1;
#endif
}

#if defined(_WIN32)
inline int dup(int fd) { return ::_dup(fd); }
// A copy numbered `number` (which must be free).
inline int dup_at(int fd, int number) { return ::_dup2(fd, number) == 0 ? number : -1; }
inline int close(int fd) { return ::_close(fd); }
inline int read(int fd, void* buffer, unsigned count) { return ::_read(fd, buffer, count); }
inline int write(int fd, const void* buffer, unsigned count) { return ::_write(fd, buffer, count); }
#else
inline int dup(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }
// A copy numbered `number` (which must be free).
inline int dup_at(int fd, int number) { return ::fcntl(fd, F_DUPFD_CLOEXEC, number) == number ? number : -1; }
inline int close(int fd) { return ::close(fd); }
inline int read(int fd, void* buffer, unsigned count) { return static_cast<int>(::read(fd, buffer, count)); }
inline int write(int fd, const void* buffer, unsigned count) {
  return static_cast<int>(::write(fd, buffer, count));
}
#endif

}  // namespace hostfd

#endif
