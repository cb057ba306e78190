#ifndef PLATFORM_PROCESS_H
#define PLATFORM_PROCESS_H

namespace platform {

// The host process's id, as diagnostic lines show it.
int process_id();

// For the library's own threads, once at their start: SIGPIPE stays blocked on
// the calling thread for its life, so that its writes report a pipe without
// readers as EPIPE without changing the signal mask around each write. Nothing
// on hosts whose writes raise no signal.
void thread_blocks_broken_pipe();

}  // namespace platform

#endif
