// Where the library's settings live on this host.
#ifndef PLATFORM_CONFIG_H
#define PLATFORM_CONFIG_H

#include <string>

namespace platform {

// QVCRT_CONFIG_DIR, or /etc/qvcrt. "hostcomm.ini" is looked up here. The
// variables are those read when the library started (platform/host_settings.h);
// an empty one counts as unset.
std::string config_directory();
// QVCRT_REGISTRY, or registry.reg in the configuration directory.
std::string registry_file_path();
// `file_name` in the configuration directory; an absolute path is kept as it is.
std::string config_file_path(const char* file_name);

}  // namespace platform

#endif
