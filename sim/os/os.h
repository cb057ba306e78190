// What the simulator and the DSP side's port need from the OS: board memory that
// two processes can map, a message link between the host and a program that
// keeps packets whole, and child processes. One form per OS (sim/os/posix_*.cpp,
// sim/os/win32_*.cpp), so that boards, runs and the port are written once.
#ifndef SIM_OS_OS_H
#define SIM_OS_OS_H

#include <cstdint>
#include <cstdio>

#include "sim/qvsim.h"
#include "sim/qvsim_port.h"
#include "sim/wire.h"

namespace qvsim::os {

// An OS handle as a port configuration carries it: a descriptor, or the value of
// a HANDLE (which fits 32 bits, also in a child that inherited it).
using Handle = std::int32_t;
inline constexpr Handle kNoHandle = -1;

void handle_close(Handle handle);

// QVSIM_E_SYSTEM says only that an OS call failed: this line on standard error
// names the call and the system's error code, so that a failed start can be told
// apart in the log of whoever sees the status.
inline void report_failure(const char* call, unsigned long system_error) {
  std::fprintf(stderr, "qvsim: %s failed with system error %lu\n", call, system_error);
}

// ---- board memory ----

struct Memory {
  Handle handle = kNoHandle;  // the memory object, for other mappings of it
  void* view = nullptr;       // this mapping
  std::uint32_t size = 0;
};

// A new memory object of `size` zeroed bytes, mapped here; `name` is for
// diagnostics only. False (and `out` empty) on failure.
bool memory_create(const char* name, std::uint32_t size, Memory* out);
// Maps an existing object through a handle of its own; false when the object is
// smaller than `size` (its last pages would fault) or cannot be mapped.
bool memory_map(Handle object, std::uint32_t size, Memory* out);
// Maps `size` bytes of an object from `offset` (a multiple of 64 KiB) through
// the caller's handle; null when the object does not reach that far.
void* memory_map_part(Handle object, std::uint64_t offset, std::uint32_t size);
void memory_unmap_part(void* view, std::uint32_t size);
// Zeroes the object for every mapping of it.
void memory_zero(Memory& memory);
void memory_release(Memory& memory);

// ---- message link ----

struct Link;

enum class LinkResult {
  ok,
  timed_out,  // no packet, or no room for one, within the time
  closed,     // the other end has gone, or the link was cut
  malformed,  // something that is not one packet arrived; it is dropped
  failed,
};

// A connected pair: the host end, and the DSP end as a handle to hand to a
// program (a thread's port, or a child process through child_start).
bool link_pair(Link** host_end, Handle* dsp_end);
// A link end of its own on the handle (which the caller keeps).
Link* link_open(Handle end);
// timeout_ms < 0 waits for ever. Any number of threads may send at once; one
// receives at a time.
LinkResult link_send(Link* link, const wire::Packet& packet, std::int32_t timeout_ms);
LinkResult link_receive(Link* link, wire::Packet* packet, std::int32_t timeout_ms);
// False once the other end has gone or the link was cut; consumes nothing.
bool link_other_end_open(Link* link);
// Ends the link for both sides at once: receives and sends on either end then
// report closed. The end stays allocated until link_close.
void link_cut(Link* link);
void link_close(Link* link);

// ---- the host's events, handed to a program ----
//
// A program signals the host's event of a channel itself, through a copy of its
// own: on Linux a descriptor passed over a socket pair whose other end the
// program holds; on Windows a handle duplicated into the program's process,
// which may only set it. A token names each copy; the board's event table
// (sim/transport.h) tells the program which token is its channel's.

struct EventPost;
struct EventInbox;
struct Child;

// The host's end of a run's post, and the end to hand to its program (kNoHandle
// where the OS needs none).
bool event_post_pair(EventPost** host_end, Handle* dsp_end);
// The copies are for this child's process from now on (else for this process).
void event_post_aim(EventPost* post, const Child* child);
// Hands over a copy of `event` without waiting; its token, or 0 when it could
// not be handed over.
std::uint32_t event_post_send(EventPost* post, std::intptr_t event);
void event_post_close(EventPost* post);

// The program's end, on its own copy of `end` (which may be kNoHandle).
EventInbox* event_inbox_open(Handle end);
// The copy that `token` names, now owned by the caller; kNoHandle when it has
// not come. Never waits: the host hands a copy over before it names it.
Handle event_inbox_take(EventInbox* inbox, std::uint32_t token);
// Drops copies that came before `token` and were never taken.
void event_inbox_forget_before(EventInbox* inbox, std::uint32_t token);
void event_inbox_close(EventInbox* inbox);
// Signals the host's event through a copy (closed with handle_close).
void event_copy_signal(Handle copy);

// ---- child processes ----

// Starts `path` with `argv` (argv[0] first, null-terminated) and our environment
// with QVSIM_PORT describing `port`, whose link, memory and event-post handles
// the child inherits (and nothing else of ours). QVSIM_OK, QVSIM_E_NOT_FOUND or
// QVSIM_E_NOT_EXECUTABLE when `path` cannot be run, QVSIM_E_TRY_AGAIN when the
// system failed to make the process in a way that a new attempt may not meet,
// QVSIM_E_SYSTEM. A failed start leaves nothing behind. `fail_for_now` (tests)
// makes the call that creates the process fail as the system does for now.
std::int32_t child_start(const char* path, const char* const* argv, const QvsimPortConfig& port, bool fail_for_now,
                         Child** out);
std::int32_t child_pid(const Child* child);
// Ends the child at once; only before child_wait has returned.
void child_kill(Child* child);
// Waits for the child to end and tells how (how, exit_code, signal, pid).
QvsimEnd child_wait(Child* child);
void child_release(Child* child);

}  // namespace qvsim::os

#endif
