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

namespace figures {

// The registry file: DefaultEndianness 1, then `more` (key and value lines).
inline void write_registry(const std::string& directory, const std::string& more) {
  std::ofstream out(directory + "/registry.reg", std::ios::binary | std::ios::trunc);
  out << "Windows Registry Editor Version 5.00\n\n"
      << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravensys\\Quarvis\\QVMan]\n"
      << "\"DefaultEndianness\"=dword:00000001\n\n"
      << more;
}

// A new directory under the temporary one, made the library's configuration
// with an empty registry; "" when it cannot be made.
inline std::string make_config_directory(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return "";
  ::setenv("QVCRT_CONFIG_DIR", pattern.c_str(), 1);
  ::setenv("QVCRT_REGISTRY", (pattern + "/registry.reg").c_str(), 1);
  write_registry(pattern, "");
  return pattern;
}

inline void remove_config_directory(const std::string& directory) {
  std::error_code ignored;
  if (!directory.empty()) std::filesystem::remove_all(directory, ignored);
  ::unsetenv("QVCRT_REGISTRY");
  ::unsetenv("QVCRT_CONFIG_DIR");
}

}  // namespace figures

#endif
