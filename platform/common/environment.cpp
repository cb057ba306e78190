// The environment behind one lock. The C library's getenv hands out a pointer
// into a table that a concurrent set may move (glibc's setenv takes a lock that
// getenv does not); taking the same lock on both sides makes each lookup see a
// whole table.
#include "platform/environment.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/common/environment_os.h"

namespace platform {
namespace {

std::mutex& environment_mutex() {
  // Never destroyed: lookups may still come from threads that outlive statics.
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

}  // namespace

bool env_visit(const char* name, EnvVisitor visit, void* context) {
  if (name == nullptr) return false;
  const int saved_errno = errno;
  std::lock_guard<std::mutex> lock(environment_mutex());
  const char* value = std::getenv(name);
  if (value != nullptr && visit != nullptr) visit(value, context);
  errno = saved_errno;
  return value != nullptr;
}

std::optional<std::string> env_get(const char* name) {
  struct Copy {
    std::optional<std::string> value;
    bool out_of_memory = false;
  } copy;
  env_visit(
      name,
      [](const char* value, void* context) {
        auto* into = static_cast<Copy*>(context);
        try {
          into->value.emplace(value);
        } catch (const std::bad_alloc&) {
          into->out_of_memory = true;
        }
      },
      &copy);
  return copy.out_of_memory ? std::nullopt : std::move(copy.value);
}

int env_put(char* entry) {
  char* equals = entry != nullptr ? std::strchr(entry, '=') : nullptr;
  if (equals == nullptr || equals == entry) {
    errno = EINVAL;
    return -1;
  }
  *equals = '\0';
  std::lock_guard<std::mutex> lock(environment_mutex());
  return environment_os::set_variable(entry, equals + 1);
}

std::vector<std::string> env_entries() {
  std::vector<std::string> copy;
  std::lock_guard<std::mutex> lock(environment_mutex());
  for (char** entry = environment_os::entries(); entry != nullptr && *entry != nullptr; ++entry) {
    copy.emplace_back(*entry);
  }
  return copy;
}

}  // namespace platform
