// Where the library's settings live on this host.
#ifndef PLATFORM_CONFIG_H
#define PLATFORM_CONFIG_H

#include <string>

namespace platform {

// QVCRT_CONFIG_DIR, or /etc/qvcrt. "hostcomm.ini" is looked up here.
std::string config_directory();
// QVCRT_REGISTRY, or registry.reg in the configuration directory.
std::string registry_file_path();

}  // namespace platform

#endif
