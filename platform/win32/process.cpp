/*
 * Supplies the process id; blocking broken-pipe signals needs no work here.
 */
#include "platform/process.h"

#include <windows.h>

namespace platform {

int process_id() { return static_cast<int>(::GetCurrentProcessId()); }

void thread_blocks_broken_pipe() {}

}  // namespace platform
