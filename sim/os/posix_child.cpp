// Child processes on Linux: posix_spawn with the link and the memory object as
// descriptors 3 and 4 and nothing else of ours; signals reset to their defaults.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "sim/os/os.h"
#include "sim/port_env.h"

extern char** environ;

namespace qvsim::os {

struct Child {
  pid_t pid;
};

namespace {

// Where a child finds its link and its board memory.
constexpr int kChildLinkFd = 3;
constexpr int kChildMemoryFd = 4;

// The child's environment: ours, with QVSIM_PORT replaced.
std::vector<std::string> child_environment(const std::string& port) {
  std::vector<std::string> env;
  const std::string prefix = std::string(QVSIM_PORT_ENV) + "=";
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) env.emplace_back(*e);
  }
  env.push_back(prefix + port);
  return env;
}

std::vector<char*> pointers_to(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

std::int32_t child_start(const char* path, const char* const* argv, const QvsimPortConfig& port, Child** out) {
  QvsimPortConfig inherited = port;
  inherited.link_fd = kChildLinkFd;
  inherited.memory_fd = kChildMemoryFd;
  std::vector<std::string> env = child_environment(format_port_environment(inherited));
  std::vector<char*> envp = pointers_to(env);
  std::vector<std::string> args;
  for (const char* const* a = argv; *a != nullptr; ++a) args.emplace_back(*a);
  std::vector<char*> argp = pointers_to(args);
  Child* child = new (std::nothrow) Child{0};
  if (child == nullptr) return QVSIM_E_NO_MEMORY;

  // Sources above the child's fixed numbers, so that no dup2 overwrites another.
  int link_copy = ::fcntl(port.link_fd, F_DUPFD_CLOEXEC, 10);
  int memory_copy = ::fcntl(port.memory_fd, F_DUPFD_CLOEXEC, 10);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_adddup2(&actions, link_copy, kChildLinkFd);
  posix_spawn_file_actions_adddup2(&actions, memory_copy, kChildMemoryFd);
  // Nothing else of ours reaches the program, close-on-exec or not.
  posix_spawn_file_actions_addclosefrom_np(&actions, kChildMemoryFd + 1);
  sigset_t no_signals, all_signals;
  sigemptyset(&no_signals);
  sigfillset(&all_signals);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  posix_spawnattr_setsigdefault(&attributes, &all_signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  int rc = -1;
  if (link_copy >= 0 && memory_copy >= 0) {
    rc = ::posix_spawn(&child->pid, path, &actions, &attributes, argp.data(), envp.data());
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  handle_close(link_copy);
  handle_close(memory_copy);
  if (rc != 0) {
    delete child;
    if (rc == ENOENT || rc == ENOTDIR) return QVSIM_E_NOT_FOUND;
    return rc == EACCES || rc == ENOEXEC || rc == EISDIR ? QVSIM_E_NOT_EXECUTABLE : QVSIM_E_SYSTEM;
  }
  *out = child;
  return QVSIM_OK;
}

std::int32_t child_pid(const Child* child) { return static_cast<std::int32_t>(child->pid); }

void child_kill(Child* child) { ::kill(child->pid, SIGKILL); }

QvsimEnd child_wait(Child* child) {
  int status = 0;
  while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
  }
  QvsimEnd end{QVSIM_END_EXIT, 0, 0, static_cast<std::int32_t>(child->pid)};
  if (WIFEXITED(status)) {
    end.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    end.how = QVSIM_END_CRASH;
    end.signal = WTERMSIG(status);
  }
  return end;
}

void child_release(Child* child) { delete child; }

}  // namespace qvsim::os
