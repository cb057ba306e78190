#include "platform/console.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "platform/common/console_os.h"
#include "platform/host_settings.h"

namespace platform::console_os {

struct HostConsole {
  int fd = -1;  // input, output and error alike
  bool pseudo_terminal = false;
  pid_t emulator = -1;
};

}  // namespace platform::console_os

namespace platform {
namespace {

using console_os::HostConsole;

constexpr unsigned short kColumns = 80;
constexpr int kLargestRows = 65535;
// The emulator finds the pseudo-terminal's master here (its -S option names it).
constexpr int kEmulatorMasterFd = 3;
// An xterm in -S mode first sends its window id as one line; it is not input.
constexpr std::chrono::milliseconds kWindowIdWait{5000};
constexpr std::chrono::milliseconds kWindowIdPollSlice{100};
constexpr std::chrono::milliseconds kEmulatorExitWait{1000};
constexpr std::chrono::milliseconds kPollSlice{10};

void write_all(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
}

// The terminal's title sequence; control characters in the title would end it early.
void write_title(int fd, const char* title) {
  std::string sequence = "\x1b]0;";
  for (const char* p = title; p != nullptr && *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != 0x7f) sequence += *p;
  }
  sequence += '\a';
  write_all(fd, sequence.data(), sequence.size());
}

void set_size(int fd, std::int32_t rows) {
  winsize size{};
  size.ws_col = kColumns;
  size.ws_row = static_cast<unsigned short>(rows > kLargestRows ? kLargestRows : rows);
  ::ioctl(fd, TIOCSWINSZ, &size);
}

// A new pseudo-terminal: returns its slave and sets *master, or -1.
int open_pseudo_terminal(int* master, std::string* slave_name) {
  int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m < 0) return -1;
  char name[128];
  if (::grantpt(m) != 0 || ::unlockpt(m) != 0 || ::ptsname_r(m, name, sizeof name) != 0) {
    ::close(m);
    return -1;
  }
  int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    ::close(m);
    return -1;
  }
  *master = m;
  *slave_name = name;
  return slave;
}

void stop_emulator(pid_t pid) {
  ::kill(pid, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + kEmulatorExitWait;
  for (;;) {
    pid_t done = ::waitpid(pid, nullptr, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) return;  // reaped, or reaped elsewhere
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kPollSlice);
  }
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

bool emulator_running(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0; }

// The emulator's file: a name without '/' is looked up in PATH as the library
// read it at start-up (posix_spawnp would read the live environment, unlocked).
std::string find_program(const std::string& name, const HostSettings& settings) {
  if (name.find('/') != std::string::npos) return name;
  std::string path = "/bin:/usr/bin";
  for (const std::string& entry : settings.environment) {
    if (entry.compare(0, 5, "PATH=") == 0) path = entry.substr(5);
  }
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string directory = path.substr(start, end - start);
    std::string candidate = (directory.empty() ? std::string(".") : directory) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return name;
}

// Starts the emulator on `master`; its own process group keeps the host's
// terminal signals away from it.
pid_t start_emulator(const char* terminal, int master, const std::string& slave_name,
                     const char* title, std::int32_t rows) {
  int passed = master;
  if (passed == kEmulatorMasterFd) {
    // dup2 onto itself would leave close-on-exec set.
    passed = ::fcntl(master, F_DUPFD_CLOEXEC, kEmulatorMasterFd + 1);
    if (passed < 0) return -1;
  }
  std::vector<std::string> args{terminal, "-T", title};
  if (rows > 0) {
    args.push_back("-geometry");
    args.push_back(std::to_string(kColumns) + "x" + std::to_string(rows > kLargestRows ? kLargestRows : rows));
  }
  args.push_back("-S" + slave_name + "/" + std::to_string(kEmulatorMasterFd));
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, passed, kEmulatorMasterFd);
  ::posix_spawnattr_init(&attributes);
  sigset_t none;
  sigset_t all;
  ::sigemptyset(&none);
  ::sigfillset(&all);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &all);
  ::posix_spawnattr_setpgroup(&attributes, 0);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  // The environment as the library read it at start-up, not as a DSP program left it.
  const std::shared_ptr<const HostSettings> settings = host_settings();
  std::vector<char*> environment;
  for (const std::string& entry : settings->environment) environment.push_back(const_cast<char*>(entry.c_str()));
  environment.push_back(nullptr);
  const std::string program = find_program(terminal, *settings);
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environment.data());
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  if (passed != master) ::close(passed);
  return rc == 0 ? pid : -1;
}

// Reads and drops the emulator's first line. False when the emulator went away.
bool discard_window_id(int slave, pid_t emulator) {
  auto deadline = std::chrono::steady_clock::now() + kWindowIdWait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!emulator_running(emulator)) return false;
    pollfd fd{slave, POLLIN, 0};
    int ready = ::poll(&fd, 1, static_cast<int>(kWindowIdPollSlice.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (fd.revents & (POLLHUP | POLLERR | POLLNVAL))) return false;
    if (ready == 0) continue;
    char line[256];
    ssize_t n = ::read(slave, line, sizeof line);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A canonical terminal hands over at most one line per read.
    if (std::memchr(line, '\n', static_cast<std::size_t>(n)) != nullptr) return true;
  }
  return true;  // an emulator that sends no id; nothing to drop
}

bool create_with_hook(ConsoleTerminalHook hook, void* hook_context, std::int32_t rows, HostConsole* out) {
  int master = -1;
  std::string slave_name;
  int slave = open_pseudo_terminal(&master, &slave_name);
  if (slave < 0) return false;
  if (rows > 0) set_size(slave, rows);
  if (!hook(master, hook_context)) {
    ::close(master);
    ::close(slave);
    return false;
  }
  out->fd = slave;
  out->pseudo_terminal = true;
  return true;
}

bool create_with_emulator(const char* terminal, const char* title, std::int32_t rows, HostConsole* out) {
  int master = -1;
  std::string slave_name;
  int slave = open_pseudo_terminal(&master, &slave_name);
  if (slave < 0) return false;
  if (rows > 0) set_size(slave, rows);
  // The window id must not echo into the new window.
  termios saved{};
  bool have_modes = ::tcgetattr(slave, &saved) == 0;
  if (have_modes) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(slave, TCSANOW, &quiet);
  }
  pid_t pid = start_emulator(terminal, master, slave_name, title, rows);
  // The emulator holds the master now; when it ends, the slave hangs up.
  ::close(master);
  bool ok = pid > 0 && discard_window_id(slave, pid);
  if (have_modes) ::tcsetattr(slave, TCSANOW, &saved);
  if (!ok) {
    if (pid > 0) stop_emulator(pid);
    ::close(slave);
    return false;
  }
  out->fd = slave;
  out->pseudo_terminal = true;
  out->emulator = pid;
  return true;
}

// The controlling terminal, when this process may use it without being stopped
// for reading or writing from the background.
bool create_on_controlling_terminal(HostConsole* out) {
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  if (::tcgetpgrp(fd) != ::getpgrp()) {
    ::close(fd);
    return false;
  }
  out->fd = fd;
  return true;
}

bool create_console(const char* title, std::int32_t rows, ConsoleTerminalHook hook, void* hook_context,
                    HostConsole* out) {
  if (hook != nullptr) return create_with_hook(hook, hook_context, rows, out);
  const std::shared_ptr<const HostSettings> settings = host_settings();
  if (settings->display && !settings->terminal.empty() &&
      create_with_emulator(settings->terminal.c_str(), title, rows, out)) {
    return true;
  }
  return create_on_controlling_terminal(out);
}

// Keeps the number taken by an object that reads as end of input and refuses
// writes: the read end of a pipe without writers.
void make_inert(int fd) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  ::close(ends[1]);
  ::dup3(ends[0], fd, O_CLOEXEC);
  ::close(ends[0]);
}

}  // namespace

namespace console_os {

HostConsole* create(const char* title, std::int32_t rows, ConsoleTerminalHook hook, void* hook_context) {
  HostConsole created;
  if (!create_console(title, rows, hook, hook_context, &created)) return nullptr;
  return new HostConsole(created);
}

void present(HostConsole& console, const char* title, std::int32_t rows, bool created) {
  // An emulator sizes its own window; it got the size when it started, as a
  // new pseudo-terminal did.
  if (!created && rows > 0 && console.pseudo_terminal && console.emulator < 0) set_size(console.fd, rows);
  write_title(console.fd, title);
}

ConsoleStreams streams(const HostConsole& console) {
  return ConsoleStreams{console.fd, console.fd, console.fd, 0};
}

void end(HostConsole& console, bool held) {
  if (held) {
    make_inert(console.fd);
  } else {
    ::close(console.fd);
    console.fd = -1;
  }
  if (console.emulator > 0) stop_emulator(console.emulator);
  console.emulator = -1;
}

void close(HostConsole* console) {
  if (console->fd >= 0) ::close(console->fd);
  delete console;
}

}  // namespace console_os
}  // namespace platform
