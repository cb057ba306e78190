// Where the settings files are on Windows: the registry is the real one, and
// profile files are found where Windows finds bare names, unless the
// environment names a directory for them.
#include "platform/config.h"

#include <optional>

#include "platform/host_settings.h"
#include "platform/path.h"

namespace platform {
namespace {

constexpr const char* kRegistryFileName = "registry.reg";

bool is_separator(char c) { return c == kPathSeparator || c == kAltPathSeparator; }

// "C:\x", "\x", "\\server\x" and "C:x" all name a place of their own.
bool is_rooted(const char* name) {
  if (is_separator(name[0])) return true;
  return name[0] != '\0' && name[1] == ':';
}

}  // namespace

// Empty when unset: then a bare name is left to Windows' own lookup.
std::string config_directory() { return host_setting(&HostSettings::config_directory).value_or(""); }

std::string config_file_path(const char* file_name) {
  if (file_name == nullptr) return config_directory();
  if (is_rooted(file_name)) return file_name;
  std::string path = config_directory();
  if (path.empty()) return file_name;
  if (!is_separator(path.back())) path += kPathSeparator;
  return path += file_name;
}

// Not read on Windows, where the settings are in the registry itself; kept so
// that the interface means the same on both hosts.
std::string registry_file_path() {
  std::optional<std::string> file = host_setting(&HostSettings::registry_file);
  return file ? *std::move(file) : config_file_path(kRegistryFileName);
}

}  // namespace platform
