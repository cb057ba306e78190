// The process's own console on a pseudo-terminal, without a display: through the
// test seam that takes the master, on a controlling terminal, and through a
// stand-in terminal emulator.
#include "platform/console.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

constexpr const char* kTitle = "Quarvis Console";
constexpr const char* kTitleSequence = "\x1b]0;Quarvis Console\a";

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Reads from `fd` until `wanted` has arrived, the other side hangs up, or 10 s
// pass. Returns everything read.
std::string read_until(int fd, const std::string& wanted) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (got.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[256];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

// Removes the display, so that only the controlling terminal is left.
class NoDisplay {
 public:
  NoDisplay() {
    save("DISPLAY", display_);
    save("WAYLAND_DISPLAY", wayland_);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
  }
  ~NoDisplay() {
    restore("DISPLAY", display_);
    restore("WAYLAND_DISPLAY", wayland_);
  }

 private:
  static void save(const char* name, std::string& into) {
    const char* v = std::getenv(name);
    into = v ? v : "\x01";
  }
  static void restore(const char* name, const std::string& value) {
    if (value == "\x01") {
      ::unsetenv(name);
    } else {
      ::setenv(name, value.c_str(), 1);
    }
  }
  std::string display_;
  std::string wayland_;
};

// Runs `body` in a child process of its own session (so without a controlling
// terminal) and returns its exit status.
template <typename Body>
int in_new_session(Body body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

class OwnConsole : public ::testing::Test {
 protected:
  static bool take_master(std::int32_t master, void* context) {
    auto* self = static_cast<OwnConsole*>(context);
    if (self->refuse_) return false;
    self->master_ = master;
    return true;
  }
  void SetUp() override { platform::console_set_terminal_hook(take_master, this); }
  void TearDown() override {
    platform::console_free();
    platform::console_set_terminal_hook(nullptr, nullptr);
    if (master_ >= 0) ::close(master_);
  }
  int master_ = -1;
  bool refuse_ = false;
};

TEST_F(OwnConsole, IsATitledPseudoTerminalOfTheAskedSize) {
  platform::ConsoleStreams streams;
  ASSERT_TRUE(platform::console_acquire(kTitle, 300, &streams));
  ASSERT_GE(master_, 0);
  EXPECT_NE(streams.console_id, 0u);
  EXPECT_EQ(streams.input, streams.output);
  EXPECT_EQ(streams.output, streams.error);
  EXPECT_TRUE(::isatty(streams.input));
  EXPECT_NE(::fcntl(streams.input, F_GETFD) & FD_CLOEXEC, 0);
  winsize size{};
  ASSERT_EQ(::ioctl(streams.output, TIOCGWINSZ, &size), 0);
  EXPECT_EQ(size.ws_col, 80);
  EXPECT_EQ(size.ws_row, 300);
  EXPECT_NE(read_until(master_, kTitleSequence).find(kTitleSequence), std::string::npos);
  platform::console_unhold(streams);
}

TEST_F(OwnConsole, WithoutASizeTheTerminalKeepsItsOwn) {
  platform::ConsoleStreams streams;
  ASSERT_TRUE(platform::console_acquire(kTitle, 0, &streams));
  winsize size{};
  ASSERT_EQ(::ioctl(streams.output, TIOCGWINSZ, &size), 0);
  EXPECT_EQ(size.ws_row, 0);
  platform::console_unhold(streams);
}

TEST_F(OwnConsole, CarriesTypedLinesAndOutput) {
  platform::ConsoleStreams streams;
  ASSERT_TRUE(platform::console_acquire(kTitle, 0, &streams));
  ASSERT_EQ(::write(master_, "abc\r", 4), 4);
  char line[16];
  ASSERT_EQ(::read(streams.input, line, sizeof line), 4);
  EXPECT_EQ(std::string(line, 4), "abc\n");
  ASSERT_EQ(::write(streams.output, "shown\n", 6), 6);
  EXPECT_NE(read_until(master_, "shown").find("shown"), std::string::npos);
  platform::console_unhold(streams);
}

TEST_F(OwnConsole, IsOnePerProcessUntilFreed) {
  platform::ConsoleStreams first;
  platform::ConsoleStreams second;
  ASSERT_TRUE(platform::console_acquire(kTitle, 0, &first));
  int master = master_;
  ASSERT_TRUE(platform::console_acquire(kTitle, 40, &second));
  EXPECT_EQ(master_, master);  // no second terminal
  EXPECT_EQ(second.console_id, first.console_id);
  EXPECT_EQ(second.input, first.input);
  winsize size{};
  ASSERT_EQ(::ioctl(second.output, TIOCGWINSZ, &size), 0);
  EXPECT_EQ(size.ws_row, 40);
  // Letting go of the descriptors does not end the console; only freeing does.
  platform::console_unhold(first);
  platform::console_unhold(second);
  platform::ConsoleStreams third;
  ASSERT_TRUE(platform::console_acquire(kTitle, 0, &third));
  EXPECT_EQ(third.console_id, first.console_id);
  platform::console_unhold(third);
  platform::console_free();
  EXPECT_FALSE(is_open(third.input));
  ::close(master_);
  master_ = -1;
  platform::ConsoleStreams fourth;
  ASSERT_TRUE(platform::console_acquire(kTitle, 0, &fourth));
  EXPECT_NE(fourth.console_id, first.console_id);
  platform::console_unhold(fourth);
}

// Freeing ends the terminal at once for everybody, but the numbers stay taken
// until the last holder lets go: a later open never inherits them.
TEST_F(OwnConsole, FreeHangsUpWhileHoldersKeepDeadNumbers) {
  platform::ConsoleStreams a;
  platform::ConsoleStreams b;
  ASSERT_TRUE(platform::console_acquire(kTitle, 0, &a));
  ASSERT_TRUE(platform::console_acquire(kTitle, 0, &b));
  read_until(master_, kTitleSequence);
  platform::console_free();
  // The terminal side sees the hang-up, after whatever output was still on its way.
  char buffer[64];
  ssize_t got = 0;
  for (int reads = 0; reads < 100 && (got = ::read(master_, buffer, sizeof buffer)) > 0; ++reads) {
  }
  EXPECT_EQ(got, -1);
  EXPECT_EQ(errno, EIO);
  ASSERT_TRUE(is_open(a.input));
  EXPECT_EQ(::read(a.input, buffer, sizeof buffer), 0);
  EXPECT_EQ(::write(a.output, "x", 1), -1);
  platform::console_unhold(a);
  EXPECT_TRUE(is_open(b.input));
  platform::console_unhold(b);
  EXPECT_FALSE(is_open(b.input));
  platform::console_unhold(b);  // a second let-go changes nothing
  platform::console_free();     // nor does freeing when there is no console
}

TEST_F(OwnConsole, NoTerminalMeansNoConsole) {
  refuse_ = true;
  platform::ConsoleStreams streams;
  streams.input = 1234;
  EXPECT_FALSE(platform::console_acquire(kTitle, 0, &streams));
  EXPECT_EQ(streams.input, 1234);
}

TEST(ConsoleWithoutDisplay, UsesTheControllingTerminal) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  std::string slave = ::ptsname(master);
  NoDisplay no_display;
  int status = in_new_session([&] {
    int tty = ::open(slave.c_str(), O_RDWR);  // becomes the controlling terminal
    if (tty < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0) return 1;
    platform::ConsoleStreams streams;
    if (!platform::console_acquire(kTitle, 50, &streams)) return 2;
    if (streams.input == tty) return 3;
    if (::write(streams.output, "from child\n", 11) != 11) return 4;
    winsize size{};
    ::ioctl(tty, TIOCGWINSZ, &size);
    if (size.ws_row == 50) return 5;  // the terminal's size is its user's
    platform::console_unhold(streams);
    platform::console_free();
    return 0;
  });
  std::string got = read_until(master, "from child");
  EXPECT_EQ(status, 0);
  EXPECT_NE(got.find(kTitleSequence), std::string::npos);
  EXPECT_NE(got.find("from child"), std::string::npos);
  ::close(master);
}

TEST(ConsoleWithoutDisplay, FailsWithoutAControllingTerminal) {
  NoDisplay no_display;
  int status = in_new_session([] {
    platform::ConsoleStreams streams;
    return platform::console_acquire(kTitle, 0, &streams) ? 1 : 0;
  });
  EXPECT_EQ(status, 0);
}

// A display and QVCRT_TERMINAL: the emulator gets the master and the title; its
// window id line is not taken for input; freeing ends it.
class ConsoleInEmulator : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/crt_terminal_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ::setenv("CRT_FAKE_TERMINAL_DIR", dir_.c_str(), 1);
    ::setenv("DISPLAY", ":crt-test", 1);
    ::setenv("QVCRT_TERMINAL", CRT_FAKE_TERMINAL, 1);
  }
  void TearDown() override {
    platform::console_free();
    ::unsetenv("QVCRT_TERMINAL");
    for (const char* f : {"args", "pid", "output"}) ::unlink((dir_ + "/" + f).c_str());
    ::rmdir(dir_.c_str());
  }
  std::string file(const char* name, const std::string& wanted) {
    std::string content;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(dir_ + "/" + name);
      std::stringstream s;
      s << in.rdbuf();
      content = s.str();
      if (content.find(wanted) != std::string::npos) break;
      std::this_thread::sleep_for(20ms);
    }
    return content;
  }
  NoDisplay saved_display_;
  std::string dir_;
};

TEST_F(ConsoleInEmulator, ShowsTheSessionInTheEmulatorAndEndsIt) {
  platform::ConsoleStreams streams;
  ASSERT_TRUE(platform::console_acquire(kTitle, 30, &streams));
  std::string args = file("args", "-S");
  EXPECT_NE(args.find("-T\nQuarvis Console\n-geometry\n80x30\n-S/dev/pts/"), std::string::npos) << args;
  EXPECT_NE(args.find("/3\n"), std::string::npos) << args;

  char line[32];
  ssize_t n = ::read(streams.input, line, sizeof line);
  ASSERT_EQ(n, 6);
  EXPECT_EQ(std::string(line, 6), "typed\n");
  ASSERT_EQ(::write(streams.output, "shown\n", 6), 6);
  std::string output = file("output", "shown");
  EXPECT_NE(output.find(kTitleSequence), std::string::npos);
  EXPECT_NE(output.find("shown"), std::string::npos);

  pid_t pid = std::atoi(file("pid", "\n").c_str());
  ASSERT_GT(pid, 0);
  platform::console_free();
  errno = 0;
  EXPECT_EQ(::kill(pid, 0), -1);  // ended and reaped
  EXPECT_EQ(errno, ESRCH);
  platform::console_unhold(streams);
}

TEST_F(ConsoleInEmulator, AnEmulatorThatCannotStartLeavesTheControllingTerminal) {
  ::setenv("QVCRT_TERMINAL", "/nonexistent/crt-terminal", 1);
  int status = in_new_session([] {
    platform::ConsoleStreams streams;
    return platform::console_acquire(kTitle, 0, &streams) ? 1 : 0;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
