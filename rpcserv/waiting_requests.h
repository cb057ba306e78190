// Which requests may wait for another party (a pipe's writer, a terminal's
// user, a peer socket, a name server): those are served on a thread of their
// node's own, never on a shared server thread, so that a node blocks only
// itself. Also the nodes that broke the completion handshake: every request of
// theirs goes to their own thread, so the handshake's cost stays with them.
#ifndef RPCSERV_WAITING_REQUESTS_H
#define RPCSERV_WAITING_REQUESTS_H

#include <cstdint>

#include "rpcserv/request.h"

namespace rpcserv {

// By the opcode, and for transfers by the descriptor they name: reads of the
// node's console input and transfers on issued FIFOs, pipes and terminals wait;
// regular files and console output do not.
bool request_may_wait(const Request& request);

// A node whose DSP side kept writing a block's opcode word while the host served
// it; the mark lasts until the node is removed.
void mark_handshake_breaker(std::int32_t node_number);
bool handshake_breaker(std::int32_t node_number);
// The node-removed hook (node_events.h).
void forget_handshake_breaker(std::int32_t node_number);

}  // namespace rpcserv

#endif
