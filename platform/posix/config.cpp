// Where the settings files are: one directory, which an environment variable can
// move, and the registry file in it unless a second variable names another.
#include "platform/config.h"

#include <cstdlib>

namespace platform {
namespace {

constexpr const char* kDefaultConfigDirectory = "/etc/qvcrt";
constexpr const char* kRegistryFileName = "registry.reg";

const char* nonempty_env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

}  // namespace

std::string config_directory() {
  const char* directory = nonempty_env("QVCRT_CONFIG_DIR");
  return directory != nullptr ? directory : kDefaultConfigDirectory;
}

std::string config_file_path(const char* file_name) {
  if (file_name == nullptr) return config_directory();
  if (file_name[0] == '/') return file_name;
  std::string path = config_directory();
  if (path.back() != '/') path += '/';
  return path += file_name;
}

std::string registry_file_path() {
  const char* file = nonempty_env("QVCRT_REGISTRY");
  return file != nullptr ? file : config_file_path(kRegistryFileName);
}

}  // namespace platform
