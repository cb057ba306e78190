// The request service as the message server sees it: the node registry, the
// byte-order switch and the dispatcher.
#ifndef RPCSERV_RPCSERV_H
#define RPCSERV_RPCSERV_H

#include <cstdint>

#include "rpcserv/callbacks.h"

using TerminateCallback = void (*)(void* argument);

// Sets the process-wide byte-order flag: true when the DSPs use the host's order.
// Called once, before any server thread starts.
void RPCServ_set_same_byte_order(bool same);

// Stores the callbacks; returns 1.
std::int32_t RPCServ_init(const CrtCallbacks& callbacks);

// Registers a node. Its memory window is `window_base` (the host address of DSP
// address `dsp_memory_start`) up to DSP address `dsp_memory_end` (exclusive,
// 32-bit wrap-around: a window that ends at 2^32 has end 0). The registry copies
// argv (a failed copy still registers the node, without arguments). Returns 1
// when registered, 0 when refused (number out of range, slot in use, or a window
// that cannot exist: an end below the start, a null base for a non-empty window).
std::int32_t RPCServ_add_node_info(std::int32_t node_number, std::int32_t argc,
                                   const char* const* argv, std::uint32_t stdin_handle,
                                   std::uint32_t stdout_handle, std::uint32_t stderr_handle,
                                   void* window_base, std::uint32_t dsp_memory_start,
                                   std::uint32_t dsp_memory_end, TerminateCallback terminate_callback,
                                   void* terminate_argument);

// Removes a node: its terminate callback runs once, then the slot is free. A free
// slot or a number out of range is ignored. When the host and the node's exit
// request remove it at once, the callback still runs once, and both calls
// return only when the node is gone.
void RPCServ_remove_node_info(std::int32_t node_number);

// Marks every slot free, calling no callback.
void RPCServ_reset();

// The host pointer of the HostCall block at `block_address` (as the message
// carries it, DSP byte order), or null when the node is not registered or the
// block's 84 bytes leave its window.
volatile void* RPCServ_map_hostcall(std::uint32_t block_address, std::int32_t node_number);

// Writes the in-service mark (the plain value 2 in host byte order, unconverted)
// into the block's state word; false when the block cannot be reached (no line
// is written: RPCServ_serve reports the block).
bool RPCServ_mark_in_service(std::uint32_t block_address, std::int32_t node_number);

// For a block that cannot be reached: whether it would lie inside the node's
// window with its address read in the other byte order, which is what a board
// and a library that disagree on the order give. If so, `*address` is that
// address, as the DSP program meant it.
bool RPCServ_block_fits_other_byte_order(std::uint32_t block_address, std::int32_t node_number,
                                         std::uint32_t* address);

// Carries out one block; always returns 1. A block that cannot be reached (block
// address 0, or its 84 bytes not inside the window) is left untouched and
// reported on the debugger output, so is any block of a node that is not
// registered (its memory may be gone): the caller still replies.
std::int32_t RPCServ_serve(std::uint32_t block_address, std::int32_t node_number);

// RPCServ_serve's answer on a shared server thread for a request that may wait
// (waiting_requests.h): nothing of the block was touched; serve it with
// RPCServ_serve on a thread of the node's own.
inline constexpr std::int32_t kServeWaits = 2;

// RPCServ_serve for a shared server thread: 1, or kServeWaits.
std::int32_t RPCServ_serve_shared(std::uint32_t block_address, std::int32_t node_number);

// RPCServ_mark_in_service and then, when it marked the block, RPCServ_serve_shared
// with the same look-up of the node and the block: kNotReached (nothing touched,
// no line written) when the mark could not be written, else what
// RPCServ_serve_shared answers.
inline constexpr std::int32_t kNotReached = 0;
std::int32_t RPCServ_mark_and_serve_shared(std::uint32_t block_address, std::int32_t node_number);

#endif
