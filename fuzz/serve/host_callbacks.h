// The host I/O callbacks of the dispatcher's fuzz target: the session layer's
// behaviour for its nodes without sessions behind them, safe to run on whatever
// the input asks.
//  - Files: the descriptor operations of platform/file.h, as the session layer
//    uses them, except that only regular files and directories are opened, so
//    that no read can wait on a terminal, a pipe or a device.
//  - Library files: the search path's lookup (empty search path) through that
//    same open.
//  - Consoles: the nodes' three pseudo-handles; standard input is at its end,
//    output is taken and dropped. Pseudo-handles of other nodes are of no
//    session: reads and writes move nothing.
//  - Exit: recorded, never acted on.
// Every buffer and path handed to a callback is touched over its whole length,
// so that one reaching past the window faults on its guard pages.
#ifndef FUZZ_SERVE_HOST_CALLBACKS_H
#define FUZZ_SERVE_HOST_CALLBACKS_H

#include <cstdint>
#include <vector>

#include "rpcserv/callbacks.h"

namespace crt_fuzz::serve {

struct ExitReport {
  std::int32_t node_number;
  std::int32_t exit_code;
};

CrtCallbacks fuzz_callbacks();

// The nodes (bit n for node n) whose console pseudo-handles the callbacks
// serve, and their handles.
void set_console_nodes(std::uint32_t node_mask);
std::uint32_t console_handle(std::int32_t node_number, std::uint32_t kind);

// The exit reports since the last call, taken out.
std::vector<ExitReport> take_exit_reports();

}  // namespace crt_fuzz::serve

#endif
