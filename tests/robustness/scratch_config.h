// The library's settings for one test: a scratch directory named by
// QVCRT_CONFIG_DIR and QVCRT_REGISTRY, holding the registry file (boards in the
// host's byte order) and whatever else the test puts there.
#ifndef TESTS_ROBUSTNESS_SCRATCH_CONFIG_H
#define TESTS_ROBUSTNESS_SCRATCH_CONFIG_H

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "tests/common/portable.h"
#include "tests/common/test_registry.h"

namespace figures {

// The settings' key and value lines: DefaultEndianness 1, then `more`.
inline std::string settings_lines(const std::string& more) {
  return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravensys\\Quarvis\\QVMan]\n\"DefaultEndianness\"=dword:00000001\n\n" + more;
}

// The registry file: settings_lines(more) under an export's header.
inline void write_registry(const std::string& directory, const std::string& more) {
  std::ofstream(directory + "/registry.reg", std::ios::binary | std::ios::trunc) << testenv::kRegistryHeader
                                                                                 << settings_lines(more);
}

// A new directory under the temporary one, made the library's configuration
// with an empty registry; "" when it cannot be made.
inline std::string make_config_directory(const std::string& prefix) {
  const std::string directory = testenv::make_temp_directory(prefix + "-");
  if (directory.empty()) return "";
  testenv::set("QVCRT_CONFIG_DIR", directory.c_str());
  testenv::set("QVCRT_REGISTRY", (directory + "/registry.reg").c_str());
  write_registry(directory, "");
  return directory;
}

inline void remove_config_directory(const std::string& directory) {
  std::error_code ignored;
  if (!directory.empty()) std::filesystem::remove_all(directory, ignored);
  testenv::unset("QVCRT_REGISTRY");
  testenv::unset("QVCRT_CONFIG_DIR");
}

}  // namespace figures

#endif
