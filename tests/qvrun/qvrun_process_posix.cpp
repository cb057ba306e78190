/*
 * Spawns qvrun in a process group of its own with pipes on its three standard streams, then serves
 * them all from a single polling loop. Each pass feeds input, collects output, sends the requested
 * signal once its text has appeared, and checks whether qvrun has ended or the time limit has
 * passed. The process id doubles as the group id, so after the loop the same number serves to find
 * and kill whatever outlived qvrun.
 */
#include "qvrun_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

extern char** environ;

namespace qvrun_test {
namespace {

using Clock = std::chrono::steady_clock;

// Used twice: for the pipes to reach their end once qvrun is reaped, and then for the rest of its
// group to disappear.
constexpr auto kLeftBehindGrace = std::chrono::seconds(2);

struct Pipe {
  int ends[2] = {-1, -1};
  // Close-on-exec is set in the same call that makes the pipe, because tests may run two qvruns
  // from different threads. An end inherited by the other child would hold back the end of the
  // data.
  Pipe() {
    if (::pipe2(ends, O_CLOEXEC) != 0) ends[0] = ends[1] = -1;
  }
  ~Pipe() {
    close_end(0);
    close_end(1);
  }
  void close_end(int which) {
    if (ends[which] >= 0) ::close(ends[which]);
    ends[which] = -1;
  }
};

// Names are compared together with their '=', so an addition "PATH=x" replaces "PATH=" but not
// "PATHEXT=".
std::vector<std::string> environment_with(const std::vector<std::string>& additions) {
  std::vector<std::string> result;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    bool replaced = false;
    for (const std::string& a : additions)
      if (entry.substr(0, entry.find('=') + 1) == a.substr(0, a.find('=') + 1)) replaced = true;
    if (!replaced) result.push_back(entry);
  }
  result.insert(result.end(), additions.begin(), additions.end());
  return result;
}

// The pointers borrow from strings, which must stay alive and unchanged until the spawn.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (std::string& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// Reads what is there; false at the end of the data.
bool drain(int fd, std::string* into) {
  char buffer[4096];
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n > 0) into->append(buffer, static_cast<std::size_t>(n));
  // An interrupted or momentarily empty read keeps the pipe in use; other errors count as its end.
  return n > 0 || (n < 0 && (errno == EINTR || errno == EAGAIN));
}

// Signal 0 delivers nothing and only tests whether the group exists.
bool group_alive(pid_t group) { return ::kill(-group, 0) == 0; }

}  // namespace

const char* qvrun_path() { return QVRUN_PATH; }

RunResult run_qvrun(const RunRequest& request) {
  RunResult result;
  Pipe input, output, error;
  std::vector<std::string> argv_strings{qvrun_path()};
  argv_strings.insert(argv_strings.end(), request.arguments.begin(), request.arguments.end());
  std::vector<std::string> env_strings = environment_with(request.environment);
  std::vector<char*> argv = pointers(argv_strings), envp = pointers(env_strings);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input.ends[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output.ends[1], 1);
  posix_spawn_file_actions_adddup2(&actions, error.ends[1], 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Group 0 means that the child's own process id becomes its group id, which is why -pid
  // addresses the whole run below.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, qvrun_path(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) return result;
  // The child has its copies now. If the parent kept these write ends open, its reads would never
  // see the end of the output.
  input.close_end(0);
  output.close_end(1);
  error.close_end(1);
  if (request.close_output) output.close_end(0);
  ::fcntl(input.ends[1], F_SETFL, O_NONBLOCK);

  std::size_t fed = 0;
  if (request.input.empty() && !request.keep_input_open) input.close_end(1);
  // Without a signal to send, this starts out as done.
  bool signalled = request.signal == 0, reaped = false;
  int wait_status = 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kRunLimitMs);
  std::optional<Clock::time_point> reaped_at;
  for (;;) {
    std::vector<pollfd> fds;
    if (output.ends[0] >= 0) fds.push_back({output.ends[0], POLLIN, 0});
    if (error.ends[0] >= 0) fds.push_back({error.ends[0], POLLIN, 0});
    if (input.ends[1] >= 0 && fed < request.input.size()) fds.push_back({input.ends[1], POLLOUT, 0});
    ::poll(fds.data(), fds.size(), 10);
    for (const pollfd& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == input.ends[1]) {
        ssize_t n = ::write(p.fd, request.input.data() + fed, request.input.size() - fed);
        if (n > 0) fed += static_cast<std::size_t>(n);
        // On a lasting error the rest counts as fed, so this end is no longer polled.
        if (n < 0 && errno != EAGAIN && errno != EINTR) fed = request.input.size();
        if (fed == request.input.size() && !request.keep_input_open) input.close_end(1);
      } else if (!drain(p.fd, p.fd == output.ends[0] ? &result.out : &result.err)) {
        (p.fd == output.ends[0] ? output : error).close_end(0);
      }
    }
    // An empty signal_after matches at once, so the signal then goes out on the first pass.
    if (!signalled && result.out.find(request.signal_after) != std::string::npos) {
      ::kill(request.signal_group ? -pid : pid, request.signal);
      signalled = true;
    }
    if (!reaped && ::waitpid(pid, &wait_status, WNOHANG) == pid) {
      reaped = true;
      reaped_at = Clock::now();
      input.close_end(1);
    }
    const bool pipes_done = output.ends[0] < 0 && error.ends[0] < 0;
    // A process left behind can hold the pipes open after qvrun has ended, so the wait for their
    // end is limited.
    if (reaped && (pipes_done || Clock::now() - *reaped_at > kLeftBehindGrace)) break;
    if (Clock::now() > deadline) {
      result.hung = true;
      ::kill(-pid, SIGKILL);
      // The status still has to be collected after the kill; if qvrun was reaped before, its
      // earlier status stands.
      if (!reaped) ::waitpid(pid, &wait_status, 0);
      reaped = true;
      break;
    }
  }
  // Whatever qvrun started must have gone with it.
  const auto grace_end = Clock::now() + kLeftBehindGrace;
  while (group_alive(pid) && Clock::now() < grace_end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  result.left_behind = group_alive(pid);
  if (result.left_behind) ::kill(-pid, SIGKILL);
  if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
  // Exit statuses end at 255, so the offset keeps signals apart from them: SIGKILL, 9, gives 1009.
  if (WIFSIGNALED(wait_status)) result.status = 1000 + WTERMSIG(wait_status);
  return result;
}

}  // namespace qvrun_test
