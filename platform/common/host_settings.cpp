/*
 * Keeps one read-only snapshot of the environment behind a mutex: host_settings_read replaces it,
 * and host_settings hands out shared ownership, taking the first snapshot itself if there is none.
 * A holder keeps its old snapshot intact across a replacement, so two calls may see different
 * settings. is_host_setting_name uses no snapshot, only the fixed name lists.
 */
#include "platform/host_settings.h"

#include <cctype>
#include <cstring>
#include <mutex>

#include "platform/environment.h"

namespace platform {
namespace {

struct Store {
  std::mutex lock;  // guards current
  std::shared_ptr<const HostSettings> current;
};

Store& store() {
  // Never destroyed: server threads may outlive statics.
  static Store* instance = new Store;
  return *instance;
}

std::string nonempty(const char* name) { return env_get(name).value_or(""); }

std::shared_ptr<const HostSettings> read_now() {
  auto settings = std::make_shared<HostSettings>();
  settings->config_directory = nonempty("QVCRT_CONFIG_DIR");
  settings->registry_file = nonempty("QVCRT_REGISTRY");
  settings->debug_file = nonempty("QVCRT_DEBUG_FILE");
  settings->terminal = nonempty("QVCRT_TERMINAL");
  settings->display = !nonempty("DISPLAY").empty() || !nonempty("WAYLAND_DISPLAY").empty();
  settings->environment = env_entries();
  return settings;
}

// Whole names and name prefixes a DSP program may not set.
constexpr const char* kNames[] = {"QV_EVENT_NAMESPACE", "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "PATH"};
constexpr const char* kPrefixes[] = {"QVCRT_", "QVSIM_", "LD_"};

bool same_letters(const char* a, const char* b, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

void host_settings_read() {
  // Collected before the lock is taken, so that readers of the current snapshot are not held up
  // meanwhile.
  std::shared_ptr<const HostSettings> settings = read_now();
  std::lock_guard<std::mutex> guard(store().lock);
  store().current = std::move(settings);
}

std::shared_ptr<const HostSettings> host_settings() {
  std::lock_guard<std::mutex> guard(store().lock);
  // Read under the lock here, so concurrent first callers get the same snapshot.
  if (!store().current) store().current = read_now();
  return store().current;
}

std::optional<std::string> host_setting(std::string HostSettings::*field) {
  // Copied out, because the snapshot may be released at the end of this statement.
  std::string value = host_settings().get()->*field;
  if (value.empty()) return std::nullopt;
  return value;
}

bool is_host_setting_name(const char* entry) {
  if (entry == nullptr) return false;
  const char* equals = std::strchr(entry, '=');
  // Only the part before '=' is compared: "Path=/bin" has length 4 and matches PATH, while
  // "PATHS=/bin" has length 5 and does not.
  const std::size_t length = equals != nullptr ? static_cast<std::size_t>(equals - entry) : std::strlen(entry);
  for (const char* name : kNames) {
    if (std::strlen(name) == length && same_letters(entry, name, length)) return true;
  }
  for (const char* prefix : kPrefixes) {
    const std::size_t size = std::strlen(prefix);
    // The length test keeps the match inside the name: "LD=_x" has length 2 and fails against
    // "LD_".
    if (length >= size && same_letters(entry, prefix, size)) return true;
  }
  return false;
}

}  // namespace platform
