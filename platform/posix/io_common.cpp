#include "platform/posix/io_common.h"

#include <cerrno>
#include <ctime>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace platform::posix {

ssize_t write_without_sigpipe(int fd, const void* buffer, std::size_t count) {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  bool already_pending = sigismember(&pending, SIGPIPE) == 1;
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);

  ssize_t n;
  do {
    n = ::write(fd, buffer, count);
  } while (n < 0 && errno == EINTR);
  int saved = errno;

  // The write raised SIGPIPE on this thread while it was blocked: take it back.
  if (n < 0 && saved == EPIPE && !already_pending) {
    timespec no_wait{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = saved;
  return n;
}

}  // namespace platform::posix
