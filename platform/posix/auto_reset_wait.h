// The in-process side of auto-reset events (platform/event.h): a signal given in
// this process reaches a waiter of this process that is still spinning without
// a system call on either side. Used by event.cpp only.
//
// An auto-reset event is its eventfd counter plus, while waiters of this process
// spin, a `pending` word. A signal goes to the word only while a spinner is
// there to take it; the last spinner to leave moves a signal left in the word to
// the counter. So every signal is either taken by a spinner or reaches the
// descriptor, where sleepers, other processes and poll(2) see it as before; a
// signal still releases one waiter, and signals that meet no waiter count as one.
#ifndef PLATFORM_POSIX_AUTO_RESET_WAIT_H
#define PLATFORM_POSIX_AUTO_RESET_WAIT_H

#include "platform/posix/eventfd_ops.h"

namespace platform::posix {

// Called when an auto-reset event is created and closed, so that a descriptor
// number used again for something else has no in-process state.
void auto_reset_opened(int fd);
void auto_reset_closed(int fd);

// Signals the event: into the word when a spinner waits, else to the descriptor.
bool auto_reset_signal(int fd);

// Takes a signal, spinning for a short, bounded time (never past the deadline)
// before it sleeps on the descriptor; with `spin` false it only sleeps.
WaitResult auto_reset_wait(int fd, bool forever, Clock::time_point deadline, bool spin);

// Whether this thread's last wait that was signalled took a counter of one:
// a single signal. False after a signal handed over in memory, which may stand
// for several given while spinners spun.
bool auto_reset_took_one();

// Drops a signal that no waiter has taken.
void auto_reset_clear(int fd);

}  // namespace platform::posix

#endif
