#include "platform/posix/io_common.h"

#include <cerrno>
#include <ctime>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace platform::posix {

namespace {

// Set on a thread whose SIGPIPE is blocked for its life (thread_blocks_broken_pipe).
thread_local bool t_pipe_blocked = false;

sigset_t pipe_only() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

ssize_t write_retried(int fd, const void* buffer, std::size_t count) {
  ssize_t n;
  do {
    n = ::write(fd, buffer, count);
  } while (n < 0 && errno == EINTR);
  return n;
}

// Takes back the SIGPIPE that a failed write left pending on this thread.
void take_back_broken_pipe(const sigset_t& set) {
  timespec no_wait{0, 0};
  while (sigtimedwait(&set, nullptr, &no_wait) < 0 && errno == EINTR) {
  }
}

}  // namespace

ssize_t write_without_sigpipe(int fd, const void* buffer, std::size_t count) {
  if (t_pipe_blocked) {
    // One write, no mask changes and no signal set made: the request path's
    // common case.
    ssize_t n = write_retried(fd, buffer, count);
    if (n < 0 && errno == EPIPE) {
      take_back_broken_pipe(pipe_only());
      errno = EPIPE;
    }
    return n;
  }
  const sigset_t set = pipe_only();
  sigset_t pending;
  sigpending(&pending);
  bool already_pending = sigismember(&pending, SIGPIPE) == 1;
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &set, &previous);

  ssize_t n = write_retried(fd, buffer, count);
  int saved = errno;

  // The write raised SIGPIPE on this thread while it was blocked: take it back.
  if (n < 0 && saved == EPIPE && !already_pending) take_back_broken_pipe(set);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = saved;
  return n;
}

}  // namespace platform::posix

namespace platform {

void thread_blocks_broken_pipe() {
  const sigset_t set = posix::pipe_only();
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0) posix::t_pipe_blocked = true;
}

}  // namespace platform
