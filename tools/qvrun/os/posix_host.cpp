// qvrun's OS facilities on Linux: descriptors, eventfd exit events and poll.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "tools/qvrun/host_os.h"

namespace qvrun::os {

Handle standard_input() { return STDIN_FILENO; }
Handle standard_output() { return STDOUT_FILENO; }
Handle standard_error() { return STDERR_FILENO; }

bool is_terminal(Handle handle) { return ::isatty(handle) == 1; }

// A failure gives -1, which close_input ignores. Close-on-exec keeps the descriptor out of
// programs started later.
Handle open_empty_input() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

void close_input(Handle input) {
  if (input >= 0) ::close(input);
}

Handle exit_event_create() { return ::eventfd(0, EFD_CLOEXEC); }

void exit_event_close(Handle event) {
  if (event >= 0) ::close(event);
}

namespace {

// The eventfd is blocking, so the poll without a wait comes first: reading a zero counter would
// hang. The read resets the counter, so several signals before it count as one.
bool consume_event(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) != 1) return false;
  std::uint64_t value = 0;
  return ::read(fd, &value, sizeof value) == sizeof value;
}

}  // namespace

// Returns a signal's number, else 0. A timeout and a failed or interrupted poll also give 0, with
// nothing marked in `fired`.
int wait_step(SignalWatch& signals, const std::vector<Handle>& events, int timeout_ms, std::vector<bool>* fired) {
  fired->assign(events.size(), false);
  // The signal descriptor takes slot 0, so event i sits at fds[i + 1].
  std::vector<pollfd> fds{{static_cast<int>(signals.handle()), POLLIN, 0}};
  for (Handle e : events) fds.push_back({e, POLLIN, 0});
  if (::poll(fds.data(), fds.size(), timeout_ms) <= 0) return 0;
  if (fds[0].revents & POLLIN) {
    // Leaving here consumes no event; those that are ready stay so for the next call.
    if (int signal = signals.take(); signal != 0) return signal;
  }
  for (std::size_t i = 1; i < fds.size(); ++i) {
    if ((fds[i].revents & POLLIN) && consume_event(fds[i].fd)) (*fired)[i - 1] = true;
  }
  return 0;
}

bool set_environment(const char* name, const char* value) { return ::setenv(name, value, 1) == 0; }

int process_id() { return static_cast<int>(::getpid()); }

std::string make_private_directory() {
  std::error_code ignored;
  // mkdtemp replaces the X's in place, so `pattern` then holds the real name.
  std::string pattern = (std::filesystem::temp_directory_path(ignored) / "qvrun-XXXXXX").string();
  return ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

// Skips destructors and stdio flushing, so the caller must flush first.
void exit_at_once(int status) { ::_exit(status); }

ProgramFile check_program_file(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return ProgramFile::missing;
  // Directories often carry the execute bit, hence the test for a regular file.
  if (!S_ISREG(status.st_mode) || ::access(path.c_str(), X_OK) != 0) return ProgramFile::not_executable;
  return ProgramFile::runnable;
}

bool has_directory_part(const std::string& name) { return name.find('/') != std::string::npos; }

std::string signal_abbreviation(int signal) {
  const char* abbreviation = ::sigabbrev_np(signal);
  return abbreviation == nullptr ? std::string() : std::string("SIG") + abbreviation;
}

}  // namespace qvrun::os
