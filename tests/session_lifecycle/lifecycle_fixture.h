// A fresh library state per test: fakes reset, a registry file of the test's own
// (QVCRT_REGISTRY), pipes for the caller's handles, and the process's console as
// a pseudo-terminal whose master the fixture holds.
#ifndef TESTS_SESSION_LIFECYCLE_LIFECYCLE_FIXTURE_H
#define TESTS_SESSION_LIFECYCLE_LIFECYCLE_FIXTURE_H

#include <fcntl.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "fakes.h"
#include "include/cruntime.h"
#include "platform/console.h"
#include "searchpath/dllpath_testing.h"
#include "session/library_state.h"
#include "session/session_table.h"

namespace crt_test {

// Named events of tests that run side by side must not meet: a namespace per
// process, set before anything names an event.
inline const bool kEventNamespaceSet = [] {
  std::string ns = "qvlifecycle" + std::to_string(::getpid());
  return ::setenv("QV_EVENT_NAMESPACE", ns.c_str(), 1) == 0;
}();

inline constexpr const char kRegistryHeader[] = "Windows Registry Editor Version 5.00\n\n";
inline constexpr const char kQvmanKey[] = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravensys\\Quarvis\\QVMan]\n";
inline constexpr const char kDllPathKey[] = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravensys\\Quarvis\\QVMan\\DLLpath]\n";
inline constexpr const char kTavikKey[] = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tavik]\n";

struct CallerPipe {
  int read_end = -1, write_end = -1;
  CallerPipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
      read_end = ends[0];
      write_end = ends[1];
    }
  }
  ~CallerPipe() {
    ::close(read_end);
    ::close(write_end);
  }
  CallerPipe(const CallerPipe&) = delete;
  CallerPipe& operator=(const CallerPipe&) = delete;
};

class LifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakes::reset();
    searchpath::testing::reset_list();
    std::string pattern = (std::filesystem::temp_directory_path() / "qvcrt-lifecycle-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    ::setenv("QVCRT_CONFIG_DIR", directory_.c_str(), 1);
    ::setenv("QVCRT_REGISTRY", (directory_ + "/registry.reg").c_str(), 1);
    platform::console_set_terminal_hook(&LifecycleTest::take_master, this);
    session::gCrtDebug.store(0);
    session::gDefaultEndianness.store(1);
    exit_event_ = ::eventfd(0, EFD_CLOEXEC);
  }
  void TearDown() override {
    platform::console_free();
    platform::console_set_terminal_hook(nullptr, nullptr);
    if (master_ >= 0) ::close(master_);
    ::close(exit_event_);
    session::session_table_clear();
    searchpath::testing::reset_list();
    ::unsetenv("QVCRT_REGISTRY");
    ::unsetenv("QVCRT_CONFIG_DIR");
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  // The registry file: the header, then `body` (key and value lines).
  void write_registry(const std::string& body) const {
    std::ofstream out(directory_ + "/registry.reg", std::ios::binary | std::ios::trunc);
    out << kRegistryHeader << body;
  }

  CrtSessionParams params(std::int32_t node, std::uint32_t options = 0) const {
    CrtSessionParams p{};
    p.options = options;
    p.host_stdin = input_.read_end;
    p.host_stdout = output_.write_end;
    p.host_stderr = error_.write_end;
    p.exit_event = exit_event_;
    p.node_number = node;
    return p;
  }

  // cruntimeCreate with the fixture's handles; null on failure.
  CrtSession* create(std::int32_t dsp, std::int32_t node, std::uint32_t options = 0, std::int32_t lines = 0) {
    CrtSessionParams p = params(node, options);
    p.console_lines = lines;
    char arg0[] = "prog";
    char* argv[] = {arg0, nullptr};
    CrtSession* session = nullptr;
    if (cruntimeCreate(dsp, 1, argv, &p, &session) != 1) return nullptr;
    return session;
  }

  static bool take_master(std::int32_t master, void* context) {
    auto* self = static_cast<LifecycleTest*>(context);
    if (self->master_ >= 0) ::close(self->master_);
    self->master_ = master;
    ++self->consoles_created_;
    return true;
  }

  std::string directory_;
  CallerPipe input_, output_, error_;
  int exit_event_ = -1;
  int master_ = -1;
  int consoles_created_ = 0;
};

}  // namespace crt_test

#endif
