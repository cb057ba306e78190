// The environment text each node adds through HC_PUTENV. The C library keeps
// every value it was ever given for the life of the process (a replaced value
// may still be in use by a caller of getenv), so what a node adds is charged to
// it: each distinct "NAME=value" once, however often it is set again. Over the
// node's quota the entry is refused with ENOMEM and the environment is left as
// it was. The account ends with the node's registration.
#ifndef RPCSERV_ENVIRONMENT_QUOTA_H
#define RPCSERV_ENVIRONMENT_QUOTA_H

#include <cstdint>

namespace rpcserv {

// Sets `entry` ("NAME=value", changed in place on the way) for `node` through
// platform::env_put when it fits the node's account. 0, or -1 with the host
// error in *error (ENOMEM over the quota or out of memory, else env_put's).
int put_environment_entry(std::int32_t node, char* entry, std::int32_t* error);

// Ends node `node`'s account (a NodeRemovedHook).
void forget_node_environment(std::int32_t node);

namespace testing {

// Bytes charged to `node` so far.
std::uint64_t environment_charged(std::int32_t node);

}  // namespace testing
}  // namespace rpcserv

#endif
