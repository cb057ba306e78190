#include "rpcserv/environment_quota.h"

#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "platform/environment.h"
#include "platform/errors.h"
#include "rpcserv/node_quotas.h"

namespace rpcserv {
namespace {

struct Account {
  std::set<std::string> entries;  // distinct entries charged
  std::uint64_t bytes = 0;        // their lengths with their zeros
};

// Held across the charge and the host's set, so that requests of one node
// running at once cannot together pass the quota.
std::mutex gMutex;
// Guarded by gMutex; never destroyed, as server threads may serve while the
// process exits.
std::map<std::int32_t, Account>& gAccounts = *new std::map<std::int32_t, Account>;

}  // namespace

int put_environment_entry(std::int32_t node, char* entry, std::int32_t* error) {
  try {
    std::lock_guard<std::mutex> lock(gMutex);
    Account& account = gAccounts[node];
    std::string text(entry);
    const bool charged = account.entries.count(text) != 0;
    const std::uint64_t size = text.size() + 1;
    if (!charged && account.bytes + size > node_quotas().environment_bytes) {
      *error = platform::host_errno::kENOMEM;
      return -1;
    }
    if (platform::env_put(entry) != 0) {
      *error = platform::last_errno();
      return -1;
    }
    if (!charged) {
      account.entries.insert(std::move(text));
      account.bytes += size;
    }
    return 0;
  } catch (const std::bad_alloc&) {
    *error = platform::host_errno::kENOMEM;
    return -1;
  }
}

void forget_node_environment(std::int32_t node) {
  std::lock_guard<std::mutex> lock(gMutex);
  gAccounts.erase(node);
}

namespace testing {

std::uint64_t environment_charged(std::int32_t node) {
  std::lock_guard<std::mutex> lock(gMutex);
  auto it = gAccounts.find(node);
  return it != gAccounts.end() ? it->second.bytes : 0;
}

}  // namespace testing
}  // namespace rpcserv
