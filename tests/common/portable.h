// The few process facilities tests need, in one form for Linux and Windows:
// setting and removing environment variables, the process id, and a line
// pattern that GoogleTest's regular expressions read alike on both.
#ifndef TESTS_COMMON_PORTABLE_H
#define TESTS_COMMON_PORTABLE_H

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <string>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

// A server thread's number (1 to 4) in a line pattern. GoogleTest's simple
// regular expressions on Windows have no bracket classes.
#if defined(_WIN32)
#define HOSTCOMM_SERVER_NUMBER_RE "\\d"
#else
#define HOSTCOMM_SERVER_NUMBER_RE "[1-4]"
#endif

namespace testenv {

inline bool set(const char* name, const char* value) {
#if defined(_WIN32)
  return ::_putenv_s(name, value) == 0;
#else
  return ::setenv(name, value, 1) == 0;
#endif
}

// On Windows an empty value removes the variable.
inline void unset(const char* name) {
#if defined(_WIN32)
  ::_putenv_s(name, "");
#else
  ::unsetenv(name);
#endif
}

inline int pid() {
#if defined(_WIN32)
  return ::_getpid();
#else
  return static_cast<int>(::getpid());
#endif
}

// A new directory of this process's own under the temporary directory, named
// after `prefix`; empty when none could be made.
inline std::string make_temp_directory(const std::string& prefix) {
  static std::atomic<unsigned> made{0};
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) return {};
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::filesystem::path candidate = base / (prefix + std::to_string(pid()) + "-" + std::to_string(made++));
    if (std::filesystem::create_directory(candidate, error)) return candidate.string();
    if (error) return {};
  }
  return {};
}

}  // namespace testenv

#endif
