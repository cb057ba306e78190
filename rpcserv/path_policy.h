// The one way the path services reach host paths for a request: the node's
// files mode decides first whether the use is allowed at all, then the path
// is resolved beneath the node's root when it has one and used as given when
// it has none (no policy: as the services always did).
#ifndef RPCSERV_PATH_POLICY_H
#define RPCSERV_PATH_POLICY_H

#include <cstdint>

#include "platform/beneath.h"
#include "rpcserv/node_policy.h"
#include "rpcserv/request.h"

namespace rpcserv {

// What a service does with its path.
enum class PathUse {
  read,   // status, access, listing, opening for reading, name probes
  write,  // creating, writing, removing, renaming, making or removing a directory
};

// Whether the node's files mode allows `use`; when it does not, the request is
// finished with `failure_result` and EACCES and the refusal is reported.
bool files_allow(Request& request, const char* service, PathUse use, std::int32_t failure_result = -1);

// Whether `path` may be used at all: without a root, a path into the host
// process itself is refused (platform/path_gate.h), finishing the request with
// `failure_result` and EACCES. Beneath a root the same gate looks at the host
// path the name has there (a root of "/" still holds the host's /proc), and the
// root's resolution then keeps the use beneath it.
bool host_path_allowed(Request& request, const char* path, std::int32_t failure_result = -1);

// The node's root; null when it has none.
const platform::Root* node_root(const Request& request);
// The node's confinement; null without a policy.
const Confinement* node_confinement(const Request& request);

// After a confined call failed: reports the refusal when it was an escape.
void report_if_escape(const Request& request, const char* service);

}  // namespace rpcserv

#endif
