// Child processes on Linux: fork and exec with the link, the memory object and
// the post of the host's events as descriptors 3, 4 and 5 and nothing else of ours, signals reset to their
// defaults, and a parent-death signal, so that a child never outlives the host
// process however that ends (SIGKILL included). The signal follows the thread
// that forked, so every child is forked by one thread that lives as long as
// the process.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "sim/os/os.h"
#include "sim/port_env.h"

extern char** environ;

namespace qvsim::os {

struct Child {
  pid_t pid;
};

namespace {

// Where a child finds its link, its board memory and its post of events.
constexpr int kChildLinkFd = 3;
constexpr int kChildMemoryFd = 4;
constexpr int kChildEventsFd = 5;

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

// The thread that forks every child. Never destroyed: it must outlast every
// child, static destruction included.
class Spawner {
 public:
  static Spawner& instance() {
    static Spawner* spawner = new Spawner;
    return *spawner;
  }
  // Runs `job` on the spawner's thread and waits for it; false when there is no
  // such thread.
  bool run(const std::function<void()>& job) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!started_) return false;
    idle_.wait(lock, [&] { return job_ == nullptr; });
    job_ = &job;
    ready_.notify_all();
    idle_.wait(lock, [&] { return job_ != &job; });
    return true;
  }

 private:
  Spawner() {
    try {
      std::thread(&Spawner::loop, this).detach();
      started_ = true;
    } catch (const std::system_error&) {
    }
  }
  void loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ready_.wait(lock, [&] { return job_ != nullptr; });
      (*job_)();
      job_ = nullptr;
      idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_, idle_;
  const std::function<void()>* job_ = nullptr;  // guarded by mutex_
  bool started_ = false;
};

// In the child between fork and exec: async-signal-safe calls only. Reports
// errno through `report` when it cannot exec.
[[noreturn]] void become_program(pid_t parent, const int (&copies)[3], int report, const char* path,
                                 char* const* argv, char* const* envp) {
  int error = 0;
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) error = errno;
  if (error == 0 && ::getppid() != parent) ::_exit(127);  // the parent has already gone
  if (error == 0 && (::dup2(copies[0], kChildLinkFd) < 0 || ::dup2(copies[1], kChildMemoryFd) < 0 ||
                     ::dup2(copies[2], kChildEventsFd) < 0)) {
    error = errno;
  }
  // Nothing else of ours reaches the program, close-on-exec or not (the
  // report pipe is close-on-exec already).
  if (error == 0 && ::close_range(kChildEventsFd + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) error = errno;
  if (error == 0) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &defaults, nullptr);
    ::execve(path, argv, envp);
    error = errno;
  }
  while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// The status of an exec that failed with `error`.
std::int32_t start_failure(int error) {
  if (error == ENOENT || error == ENOTDIR) return QVSIM_E_NOT_FOUND;
  return error == EACCES || error == ENOEXEC || error == EISDIR || error == EPERM ? QVSIM_E_NOT_EXECUTABLE
                                                                                  : QVSIM_E_SYSTEM;
}

}  // namespace

std::int32_t child_start(const char* path, const char* const* argv, const QvsimPortConfig& port, bool fail_for_now,
                         Child** out) {
  QvsimPortConfig inherited = port;
  inherited.link_fd = kChildLinkFd;
  inherited.memory_fd = kChildMemoryFd;
  inherited.events_fd = kChildEventsFd;
  std::vector<std::string> env = child_environment(format_port_environment(inherited));
  std::vector<char*> envp = pointers_to(env);
  std::vector<std::string> args;
  for (const char* const* a = argv; *a != nullptr; ++a) args.emplace_back(*a);
  std::vector<char*> argp = pointers_to(args);
  Child* child = new (std::nothrow) Child{0};
  if (child == nullptr) return QVSIM_E_NO_MEMORY;

  // Sources above the child's fixed numbers, so that no dup2 overwrites another.
  const int copies[3] = {::fcntl(port.link_fd, F_DUPFD_CLOEXEC, 10), ::fcntl(port.memory_fd, F_DUPFD_CLOEXEC, 10),
                         ::fcntl(port.events_fd, F_DUPFD_CLOEXEC, 10)};
  int report[2] = {-1, -1};
  std::int32_t status = QVSIM_E_SYSTEM;
  const char* failed_call = "dup or pipe";
  int error = 0;
  if (copies[0] < 0 || copies[1] < 0 || copies[2] < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
    error = errno;
  } else {
    const pid_t parent = ::getpid();
    failed_call = "fork";
    const bool ran = Spawner::instance().run([&] {
      pid_t pid = -1;
      if (fail_for_now) {
        errno = EAGAIN;
      } else {
        pid = ::fork();
      }
      if (pid == 0) become_program(parent, copies, report[1], path, argp.data(), envp.data());
      child->pid = pid;
      if (pid < 0) error = errno;  // the spawner's errno, not ours
    });
    handle_close(report[1]);
    if (!ran) failed_call = "starting the thread that forks";
    // fork's EAGAIN: a limit on processes or the memory for one, met for now.
    if (ran && child->pid < 0 && error == EAGAIN) status = QVSIM_E_TRY_AGAIN;
    if (ran && child->pid > 0) {
      failed_call = "exec";
      ssize_t n;
      while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
      }
      if (n == static_cast<ssize_t>(sizeof error)) {
        // The exec failed: the child has ended already.
        while (::waitpid(child->pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        status = start_failure(error);
      } else {
        status = QVSIM_OK;
      }
    }
    handle_close(report[0]);
  }
  for (int copy : copies) handle_close(copy);
  if (status == QVSIM_E_SYSTEM || status == QVSIM_E_TRY_AGAIN)
    report_failure(failed_call, static_cast<unsigned long>(error));
  if (status != QVSIM_OK) {
    delete child;
    return status;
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
