// Where the settings files are: one directory, which an environment variable can
// move, and the registry file in it unless a second variable names another.
#include "platform/config.h"

#include <optional>

#include "platform/host_settings.h"

namespace platform {
namespace {

constexpr const char* kDefaultConfigDirectory = "/etc/qvcrt";
constexpr const char* kRegistryFileName = "registry.reg";

}  // namespace

std::string config_directory() {
  return host_setting(&HostSettings::config_directory).value_or(kDefaultConfigDirectory);
}

// The other settings files lie beside the registry file: in the directory of
// QVCRT_REGISTRY when that moves it, else in the configuration directory.
static std::string settings_directory() {
  std::optional<std::string> file = host_setting(&HostSettings::registry_file);
  if (!file) return config_directory();
  const std::size_t slash = file->rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : file->substr(0, slash);
}

std::string config_file_path(const char* file_name) {
  if (file_name == nullptr) return settings_directory();
  if (file_name[0] == '/') return file_name;
  std::string path = settings_directory();
  if (path.back() != '/') path += '/';
  return path += file_name;
}

std::string registry_file_path() {
  std::optional<std::string> file = host_setting(&HostSettings::registry_file);
  return file ? *std::move(file) : config_file_path(kRegistryFileName);
}

}  // namespace platform
