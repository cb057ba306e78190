// What a DSP program may reach on the host: a policy per node, set when the
// node's session is made and kept by its registration. A node without one is
// served as before: every path, any network, the host process's environment.
//
// The path services resolve beneath the root; the files mode, network mode and
// the environment are checked by the services that reach them. Standard
// streams, arguments, exit, time and the console are never refused. Every
// refusal writes one diagnostic line naming the node, the service and why, at
// most kRefusalLinesPerSecond a second per node.
#ifndef RPCSERV_NODE_POLICY_H
#define RPCSERV_NODE_POLICY_H

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/beneath.h"

namespace rpcserv {

enum class FileAccess { read_write, read_only, none };
enum class NetworkAccess { all, loopback, none };

struct NodePolicy {
  std::string root;  // a host directory; empty: no root
  FileAccess files = FileAccess::read_write;
  NetworkAccess network = NetworkAccess::all;
  bool unix_sockets = false;  // allowed with network all only, and only when asked for
  bool private_environment = false;
};

inline constexpr int kRefusalLinesPerSecond = 10;

// A node's environment of its own: a copy of the host process's taken when the
// policy is made; getenv and putenv of the node see only it.
class PrivateEnvironment {
 public:
  // The value copied out; nullopt when the name is not set.
  std::optional<std::string> get(const std::string& name) const;
  enum class Put { done, invalid, over_quota };
  // "name=value": invalid without '=' or with an empty name; over_quota when
  // the text added since the copy would pass `quota` bytes (each entry's
  // "name=value" and a zero; a replaced value gives its bytes back).
  Put put(const std::string& entry, std::uint64_t quota);
  // Part of the copy: no quota.
  void set(std::string name, std::string value);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> variables_;  // guarded by mutex_
  std::int64_t added_bytes_ = 0;                  // guarded by mutex_
};

// The policy in force for one node, with what it holds open.
class Confinement {
 public:
  // Opens the root and copies the environment as the policy asks; null with
  // `*problem` set when the root cannot be opened (or memory ran out).
  static std::shared_ptr<Confinement> make(const NodePolicy& policy, std::int32_t node_number,
                                           std::string* problem);
  ~Confinement();
  Confinement(const Confinement&) = delete;
  Confinement& operator=(const Confinement&) = delete;

  const NodePolicy& policy() const { return policy_; }
  // Null without a root.
  const platform::Root* root() const { return root_; }
  // Null with the shared environment.
  PrivateEnvironment* environment() const { return environment_.get(); }

  // Unix-domain sockets: only with network all and when the policy allows them.
  bool unix_sockets_allowed() const {
    return policy_.network == NetworkAccess::all && policy_.unix_sockets;
  }

  // The diagnostic line of one refusal, unless the node's lines for this
  // second are spent (the first line held back says so).
  void report_refusal(const char* service, const char* reason) const;

 private:
  Confinement(const NodePolicy& policy, std::int32_t node_number) : policy_(policy), node_number_(node_number) {}

  NodePolicy policy_;
  std::int32_t node_number_;
  platform::Root* root_ = nullptr;
  std::unique_ptr<PrivateEnvironment> environment_;
  mutable std::atomic<std::int64_t> refusal_second_{0};
  mutable std::atomic<int> refusals_in_second_{0};
};

// The confinement the next registration of `node_number` takes over; null for
// none. The session layer stages it before it registers the node and clears it
// when the registration fails.
void stage_confinement(std::int32_t node_number, std::shared_ptr<const Confinement> confinement);
// What was staged for the node, now no longer staged.
std::shared_ptr<const Confinement> take_staged_confinement(std::int32_t node_number);

}  // namespace rpcserv

#endif
