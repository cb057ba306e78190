// The library's registry settings for one test, written as the text of a
// registry export: on Linux a registry file named by QVCRT_REGISTRY while the
// object lives; on Windows a key of the process's own standing for
// HKEY_LOCAL_MACHINE (registry_override.h), so tests side by side never see
// each other's settings.
#ifndef TESTS_COMMON_TEST_REGISTRY_H
#define TESTS_COMMON_TEST_REGISTRY_H

#include <fstream>
#include <string>

#include "tests/common/portable.h"
#if defined(_WIN32)
#include "tests/common/registry_override.h"
#endif

namespace testenv {

inline constexpr const char kRegistryHeader[] = "Windows Registry Editor Version 5.00\n\n";

class TestRegistry {
 public:
  TestRegistry() = default;
  ~TestRegistry() {
    if (!file_.empty()) unset("QVCRT_REGISTRY");
  }
  TestRegistry(const TestRegistry&) = delete;
  TestRegistry& operator=(const TestRegistry&) = delete;

  // The settings go to `file` (Linux; Windows takes no file); false if they
  // have nowhere to go.
  bool use(const std::string& file) {
#if defined(_WIN32)
    (void)file;
    return machine_.ok();
#else
    file_ = file;
    return set("QVCRT_REGISTRY", file_.c_str());
#endif
  }

  // The settings are now those of `body` (key and value lines), nothing else.
  void write(const std::string& body) {
#if defined(_WIN32)
    machine_.replace(body);
#else
    std::ofstream out(file_, std::ios::binary | std::ios::trunc);
    out << kRegistryHeader << body;
#endif
  }

 private:
  std::string file_;
#if defined(_WIN32)
  hostregistry::MachineOverride machine_;
#endif
};

}  // namespace testenv

#endif
