/*
 * Captures and puts back a thread's C, Windows and Winsock errors, so that calls made in between
 * leave no trace.
 */
#include "platform/common/thread_errors.h"

#include <winsock2.h>

#include <windows.h>

#include <cerrno>

namespace platform {

ThreadErrors save_thread_errors() {
  return ThreadErrors{errno, ::GetLastError(), ::WSAGetLastError()};
}

void restore_thread_errors(const ThreadErrors& saved) {
  ::SetLastError(saved.last_error);
  ::WSASetLastError(saved.socket_error);
  errno = saved.c_errno;
}

}  // namespace platform
