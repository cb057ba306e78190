// The calling thread's error state: errno, and on hosts that keep one, the
// system's last error (which the socket layer reports through as well). Kept
// across work that a caller does not report on, such as a diagnostic line or a
// deferred close, and across a contended lock, whose wait may reset it.
#ifndef PLATFORM_COMMON_THREAD_ERRORS_H
#define PLATFORM_COMMON_THREAD_ERRORS_H

namespace platform {

struct ThreadErrors {
  int c_errno;
  unsigned long last_error;
  int socket_error;
};

ThreadErrors save_thread_errors();
void restore_thread_errors(const ThreadErrors& saved);

}  // namespace platform

#endif
