#include "platform/common/thread_errors.h"

#include <cerrno>

namespace platform {

// errno is the whole of a thread's error state here.
ThreadErrors save_thread_errors() { return ThreadErrors{errno, 0, 0}; }

void restore_thread_errors(const ThreadErrors& saved) { errno = saved.c_errno; }

}  // namespace platform
