/*
 * Validates the variable inside call_once, so concurrent first callers wait for one result and
 * later callers share a reference to the same static string.
 */
#include "platform/common/event_namespace.h"

#include <mutex>
#include <optional>

#include "platform/environment.h"

namespace platform {
namespace {

bool namespace_char_ok(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

}  // namespace

const std::string& event_namespace() {
  static std::string ns;
  static std::once_flag once;
  std::call_once(once, [] {
    // Through the environment's lock: a server thread may be setting a variable.
    const std::optional<std::string> value = env_get("QV_EVENT_NAMESPACE");
    if (!value) return;
    const std::string& candidate = *value;
    if (candidate.empty() || candidate.size() > 64) return;
    for (char c : candidate)
      if (!namespace_char_ok(c)) return;
    // Assigned only once the whole value has passed, so "a/b" leaves the namespace empty rather
    // than cut to "a".
    ns = candidate;
  });
  return ns;
}

}  // namespace platform
