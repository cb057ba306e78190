/*
 * Builds a node's confinement policy from the registry in two passes over one NodePolicy: first
 * the values under the Policy key, then those of the node's own subkey on top. Each pass changes
 * just the fields its key holds, so the others keep the earlier value or the default. The outcome
 * is a policy, no policy, or a problem text with ok false, on which the caller refuses the session
 * instead of running it unconfined.
 */
#include "session/policy_settings.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "platform/registry.h"
#include "session/settings.h"

namespace session {
namespace {

struct KeyCloser {
  void operator()(platform::RegKey* key) const { platform::reg_close(key); }
};
using OpenKey = std::unique_ptr<platform::RegKey, KeyCloser>;

template <class Value>
struct Word {
  const char* text;
  Value value;
};

constexpr std::array kFilesWords{Word<rpcserv::FileAccess>{"read-write", rpcserv::FileAccess::read_write},
                                 Word<rpcserv::FileAccess>{"read-only", rpcserv::FileAccess::read_only},
                                 Word<rpcserv::FileAccess>{"none", rpcserv::FileAccess::none}};
constexpr std::array kNetworkWords{Word<rpcserv::NetworkAccess>{"all", rpcserv::NetworkAccess::all},
                                   Word<rpcserv::NetworkAccess>{"loopback", rpcserv::NetworkAccess::loopback},
                                   Word<rpcserv::NetworkAccess>{"none", rpcserv::NetworkAccess::none}};
constexpr std::array kEnvironmentWords{Word<bool>{"shared", false}, Word<bool>{"private", true}};

// Folds ASCII letters only, whatever the locale, so "Read-Only" matches "read-only". The last
// comparison demands that both words end together: "no" against "none" leaves the loop with an 'n'
// still to come and fails.
bool same_word(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    const char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a - 'A' + 'a') : *a;
    const char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b - 'A' + 'a') : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

// A string value; nullopt when missing.
std::optional<std::string> read_string(platform::RegKey* key, const char* name) {
  std::uint32_t size = 0;
  if (!platform::reg_query_value(key, name, nullptr, &size, nullptr)) return std::nullopt;
  std::string data(static_cast<std::size_t>(size), '\0');
  if (!platform::reg_query_value(key, name, data.data(), &size, nullptr)) return std::nullopt;
  data.resize(std::strlen(data.c_str()));  // up to its zero, if stored with one
  return data;
}

// Applies the values `key` holds to `policy`; false with `problem` for one it
// cannot understand.
bool apply_values(platform::RegKey* key, rpcserv::NodePolicy* policy, bool* any, std::string* problem) {
  if (std::optional<std::string> root = read_string(key, "Root")) {
    policy->root = *root;
    *any = true;
  }
  // A missing value succeeds and leaves the field alone. A present one has to match a word of the
  // list, so even an empty string is reported as a problem.
  auto apply_word = [&](const char* name, const auto& words, auto* into) {
    std::optional<std::string> text = read_string(key, name);
    if (!text) return true;
    *any = true;
    for (const auto& word : words) {
      if (same_word(text->c_str(), word.text)) {
        *into = word.value;
        return true;
      }
    }
    *problem = std::string("\"") + name + "\" is \"" + *text + "\"";
    return false;
  };
  if (!apply_word("Files", kFilesWords, &policy->files)) return false;
  if (!apply_word("Network", kNetworkWords, &policy->network)) return false;
  if (!apply_word("Environment", kEnvironmentWords, &policy->private_environment)) return false;
  std::uint32_t unix_sockets = 0;
  if (read_setting_word(key, "UnixSockets", &unix_sockets)) {
    *any = true;
    // A number other than 1 or 49, the code of '1', switches the sockets off, so a node's subkey
    // can undo a 1 set for every node.
    policy->unix_sockets = unix_sockets == 1 || unix_sockets == '1';
  }
  return true;
}

}  // namespace

PolicyReading read_node_policy(std::int32_t node_number) {
  PolicyReading reading;
  try {
    OpenKey qvman(platform::reg_open_local_machine(kQvmanKeyPath));
    if (!qvman) return reading;
    OpenKey policy_key(platform::reg_open_subkey(qvman.get(), kPolicyKeyName));
    if (!policy_key) return reading;
    rpcserv::NodePolicy policy;
    bool any = false;
    if (!apply_values(policy_key.get(), &policy, &any, &reading.problem)) {
      reading.ok = false;
      return reading;
    }
    char node_name[16];
    std::snprintf(node_name, sizeof node_name, "%d", static_cast<int>(node_number));
    OpenKey node_key(platform::reg_open_subkey(policy_key.get(), node_name));
    // For node 3 the subkey is "3": with Files "read-only" in the shared key and Network "none" in
    // this one, the policy gets both.
    if (node_key && !apply_values(node_key.get(), &policy, &any, &reading.problem)) {
      reading.ok = false;
      reading.problem = std::string("node ") + node_name + ": " + reading.problem;
      return reading;
    }
    // One value found in either key is enough to make a policy, even if it equals the default.
    if (any) reading.policy = std::move(policy);
  } catch (const std::bad_alloc&) {
    reading.ok = false;
    reading.problem = "out of memory";
  }
  return reading;
}

}  // namespace session
