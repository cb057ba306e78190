// The two hooks of HC_HOOK24 and HC_HOOK25, called on the server thread that
// serves the block. In this system HC_HOOK24's hook stores 0 into the result
// word and HC_HOOK25's does nothing.
#ifndef RPCSERV_HOOKS_H
#define RPCSERV_HOOKS_H

#include <cstdint>

// `value`: the converted arg1. `result_word`: the block's result word as it
// lies (DSP byte order); the service stores it back into the block when the
// hook returns. `pairs`: the pair array (translated arg2), whose `*count` pairs
// of words lie inside the node's window; null when the count is 0 and no array
// was given. `count`: the converted arg3; the hook may change it, and the
// service checks the new count against the window again.
void RPCServ_hook24(std::int32_t node_number, std::uint32_t value, std::uint32_t* result_word,
                    void* pairs, std::uint32_t* count);

// `word`: the block's result word exactly as it lies, not converted.
void RPCServ_hook25(std::int32_t node_number, std::uint32_t word);

#endif
