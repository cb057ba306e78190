// The confinement policy of a node from the settings: the values of the
// "Policy" key under the QVMan key are every node's, those of its subkey named
// by the node's number ("Policy\3") override them for that node.
//
//   Root         string  a host directory; the node's paths resolve beneath it
//   Files        string  "read-write" (default), "read-only" or "none"
//   Network      string  "all" (default), "loopback" or "none"
//   UnixSockets  number  1: unix-domain sockets allowed (with Network "all" only)
//   Environment  string  "shared" (default) or "private"
//
// Without the key (and without the node's subkey) a node has no policy.
#ifndef SESSION_POLICY_SETTINGS_H
#define SESSION_POLICY_SETTINGS_H

#include <cstdint>
#include <optional>
#include <string>

#include "rpcserv/node_policy.h"

namespace session {

inline constexpr const char kPolicyKeyName[] = "Policy";

struct PolicyReading {
  bool ok = true;                            // false: a value could not be understood
  std::string problem;                       // which, when !ok
  std::optional<rpcserv::NodePolicy> policy;  // none set: no policy
};

PolicyReading read_node_policy(std::int32_t node_number);

}  // namespace session

#endif
