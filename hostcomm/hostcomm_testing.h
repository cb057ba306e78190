// Test seams of the message server: failures that a test cannot bring about
// from outside (no memory for a table, the OS refusing a thread). Each injected
// failure takes the same path as the real one. Not for use by the library
// itself, which only asks whether one is due.
#ifndef HOSTCOMM_HOSTCOMM_TESTING_H
#define HOSTCOMM_HOSTCOMM_TESTING_H

#include <cstdint>

namespace hostcomm {
namespace testing {

// The next QV1IF_init finds no memory for the node table (gNodeData).
void fail_next_node_table_allocation();
// The next QV1IF_start_serving finds no memory for the table of thread handles.
void fail_next_handle_table_allocation();
// From now on QV1IF_start_serving creates at most `count` server threads: the OS
// refuses the others. Negative: no limit (the state at load).
void limit_server_threads(std::int32_t count);
// All of the above back to the state at load.
void clear_injected_failures();

}  // namespace testing

// Throw what the real failure throws (std::bad_alloc, std::system_error) when
// the seam asks for it; nothing otherwise. `created` is the number of server
// threads this start has created so far.
void refuse_node_table_if_injected();
void refuse_handle_table_if_injected();
void refuse_server_thread_if_injected(std::int32_t created);

}  // namespace hostcomm

#endif
