// A fresh library state per test: fakes reset, settings of the test's own (a
// registry file named by QVCRT_REGISTRY on Linux; on Windows a key of the
// process's own standing in for HKEY_LOCAL_MACHINE), pipes for the caller's
// handles, and the process's console: on Linux a pseudo-terminal whose master the
// fixture holds, on Windows none until a session takes one.
#ifndef TESTS_SESSION_LIFECYCLE_LIFECYCLE_FIXTURE_H
#define TESTS_SESSION_LIFECYCLE_LIFECYCLE_FIXTURE_H

#include <cstdio>
#include <filesystem>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "fakes.h"
#include "include/cruntime.h"
#include "platform/console.h"
#include "searchpath/dllpath_testing.h"
#include "session/library_state.h"
#include "session/session_table.h"
#include "tests/common/host_handles.h"
#include "tests/common/portable.h"
#include "tests/common/test_registry.h"

namespace crt_test {

// Named events of tests that run side by side must not meet: a namespace per
// process, set before anything names an event.
inline const bool kEventNamespaceSet = [] {
  std::string ns = "qvlifecycle" + std::to_string(testenv::pid());
  return testenv::set("QV_EVENT_NAMESPACE", ns.c_str());
}();

inline constexpr const char kQvmanKey[] = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravensys\\Quarvis\\QVMan]\n";
inline constexpr const char kDllPathKey[] = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravensys\\Quarvis\\QVMan\\DLLpath]\n";
inline constexpr const char kTavikKey[] = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tavik]\n";

struct CallerPipe {
  hosthandles::Handle read_end = hosthandles::kNone, write_end = hosthandles::kNone;
  CallerPipe() {
    if (!hosthandles::pipe_create(&read_end, &write_end)) read_end = write_end = hosthandles::kNone;
  }
  ~CallerPipe() {
    hosthandles::close(read_end);
    hosthandles::close(write_end);
  }
  CallerPipe(const CallerPipe&) = delete;
  CallerPipe& operator=(const CallerPipe&) = delete;

  // What the pipe holds now, without waiting.
  std::string available() const {
    std::string got;
    while (hosthandles::read_some(read_end, &got, 0) == hosthandles::Read::data) {
    }
    return got;
  }
};


class LifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakes::reset();
    searchpath::testing::reset_list();
    directory_ = testenv::make_temp_directory("qvcrt-lifecycle-");
    ASSERT_FALSE(directory_.empty());
    testenv::set("QVCRT_CONFIG_DIR", directory_.c_str());
    ASSERT_TRUE(registry_.use(directory_ + "/registry.reg"));
#if defined(_WIN32)
    ::FreeConsole();  // whatever the test program was started with: a console is the session's
#else
    platform::console_set_terminal_hook(&LifecycleTest::take_master, this);
#endif
    session::gCrtDebug.store(0);
    session::gDefaultEndianness.store(1);
    exit_event_ = hosthandles::exit_event_create();
  }
  void TearDown() override {
    platform::console_free();
#if !defined(_WIN32)
    platform::console_set_terminal_hook(nullptr, nullptr);
    if (master_ >= 0) ::close(master_);
#endif
    hosthandles::close(exit_event_);
    session::session_table_clear();
    searchpath::testing::reset_list();
    testenv::unset("QVCRT_CONFIG_DIR");
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  // The settings: a registry export's header, then `body` (key and value lines).
  void write_registry(const std::string& body) { registry_.write(body); }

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

  // Whether the process has the session's console now.
  bool has_console() const {
#if defined(_WIN32)
    char title[64] = {};
    return ::GetConsoleTitleA(title, sizeof title) > 0 && std::string(title) == "Quarvis Console";
#else
    return consoles_created_ > 0;
#endif
  }

  // Waits up to five seconds until the console shows `text`.
  bool console_shows(const std::string& text) {
    std::string got;
#if defined(_WIN32)
    CONSOLE_SCREEN_BUFFER_INFO info{};
    const HANDLE output = ::CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    if (output == INVALID_HANDLE_VALUE) return false;
    if (::GetConsoleScreenBufferInfo(output, &info)) {
      got.resize(static_cast<std::size_t>(info.dwSize.X) * (info.dwCursorPosition.Y + 1));
      DWORD read = 0;
      ::ReadConsoleOutputCharacterA(output, got.data(), static_cast<DWORD>(got.size()), COORD{0, 0}, &read);
      got.resize(read);
    }
    ::CloseHandle(output);
#else
    for (int i = 0; i < 100 && got.find(text) == std::string::npos; ++i) {
      pollfd pf{master_, POLLIN, 0};
      if (::poll(&pf, 1, 50) == 1) {
        char buffer[256];
        ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
      }
    }
#endif
    return got.find(text) != std::string::npos;
  }

  // The columns and rows of a console's output handle; {0, 0} if it is none.
  static std::pair<int, int> console_size(std::int32_t output) {
#if defined(_WIN32)
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(hosthandles::os(output), &info)) return {0, 0};
    return {info.dwSize.X, info.dwSize.Y};
#else
    winsize size{};
    if (::ioctl(output, TIOCGWINSZ, &size) != 0) return {0, 0};
    return {size.ws_col, size.ws_row};
#endif
  }

  static bool is_console(std::int32_t handle) {
#if defined(_WIN32)
    DWORD mode = 0;
    return ::GetConsoleMode(hosthandles::os(handle), &mode) != 0;
#else
    return ::isatty(handle) == 1;
#endif
  }

#if !defined(_WIN32)
  static bool take_master(std::int32_t master, void* context) {
    auto* self = static_cast<LifecycleTest*>(context);
    if (self->master_ >= 0) ::close(self->master_);
    self->master_ = master;
    ++self->consoles_created_;
    return true;
  }
  int master_ = -1;
  int consoles_created_ = 0;
#endif

  std::string directory_;
  testenv::TestRegistry registry_;
  CallerPipe input_, output_, error_;
  hosthandles::Handle exit_event_ = hosthandles::kNone;
};

}  // namespace crt_test

#endif
