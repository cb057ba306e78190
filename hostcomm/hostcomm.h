// The message server as the session layer drives it. One "CRunTime" channel per
// node, all signalling one shared auto-reset event; four server threads take the
// hostcall messages, hand each block to the request service and send the reply.
//
// Order of calls: QV1IF_init, QV1IF_start_serving, then any number of
// QV1IF_add_node_info / QV1IF_remove_node_info, last QV1IF_term. All of them run on
// the host program's threads; results are 1 for success and 0 for failure.
//
// Replies: every served block is answered with its own message (a failed send is
// tried again after 5 and 25 ms, then dropped), also a block that the request
// service refuses as outside the node's window (left untouched, with an error
// line). A message that arrives for a node that is no longer valid (its program
// exited with HC_EXIT, or the host removed it) is neither served nor answered:
// its registration is gone and nobody waits for the answer.
#ifndef HOSTCOMM_HOSTCOMM_H
#define HOSTCOMM_HOSTCOMM_H

#include <cstdint>

struct CrtCallbacks;  // rpcserv/callbacks.h

// Reads the debug switch from "hostcomm.ini", sets the byte order (`endianness` 1:
// the DSPs use the host's order, any other value: bytes are reversed), sizes the
// node table by qvmanDSPGetNum, creates the shared event and hands `callbacks` to
// the request service. 0 when the table or the event cannot be made, or when the
// layer is already initialised.
std::int32_t QV1IF_init(const CrtCallbacks& callbacks, std::int32_t endianness);

// Starts the server threads 1 to 4; 1 when at least one runs. Once started, a
// further call starts nothing more and returns 1.
std::int32_t QV1IF_start_serving();

// Opens the node's DSP and its "CRunTime" channel and registers the node with the
// request service; the nine values from argc to dsp_memory_end go to it
// unchanged. `window_base` is the host address of DSP address `dsp_memory_start`.
// Refused (0, with an error line) for a node number outside the table, for a
// record still in use, and when the channel or the registration fails; whatever
// the call acquired is released again then.
std::int32_t QV1IF_add_node_info(std::int32_t node_number, std::int32_t argc,
                                 const char* const* argv, std::uint32_t stdin_handle,
                                 std::uint32_t stdout_handle, std::uint32_t stderr_handle,
                                 void* window_base, std::uint32_t dsp_memory_start,
                                 std::uint32_t dsp_memory_end, std::int32_t dsp_number);

// Writes the always-written line of a refused QV1IF_add_node_info for a node
// still in use. The session layer refuses a second session for a live node
// before it asks the server, and writes the line through this.
void QV1IF_report_node_in_use(std::int32_t node_number, std::int32_t dsp_number);

// Removes the node from the request service (no reply goes out for its requests
// from then on), ends the waits of its requests on its own threads, waits at most
// kRemoveIdleWaitMs for threads still inside the node, then destroys its channel
// and closes its DSP handle. A request still in service after that bound keeps
// only the DSP handle (the board's memory), which the thread that ends it
// closes; the channel goes at once, so a new QV1IF_add_node_info on the record
// works straight away.
void QV1IF_remove_node_info(std::int32_t node_number);

// Waits at most `timeout_ms` until no server thread is inside the node (looking at
// its channel or serving one of its requests; a calling server thread's own
// request does not count). True when idle, also for a node number outside the
// table. Valid before and after QV1IF_remove_node_info, so the session layer can
// make sure nothing uses a session any more before it frees it.
bool QV1IF_wait_node_idle(std::int32_t node_number, std::int32_t timeout_ms);

// Stops the server threads (waiting at most kTermWaitMs for all of them together),
// ends the waits of every node's requests, destroys every channel, resets the
// request service's registry and releases the tables. A thread still inside a
// request after the bound is left running with what else it uses (the event,
// the node table, its DSP handle): the last such thread releases them when it
// ends; its request gets no reply.
void QV1IF_term();

namespace hostcomm {
inline constexpr std::int32_t kRemoveIdleWaitMs = 2000;
inline constexpr std::int32_t kTermWaitMs = 2000;
}  // namespace hostcomm

#endif
