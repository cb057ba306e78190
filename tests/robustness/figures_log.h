// What the robustness and stress tests measured, for the figures command
// (tests/robustness/figures): one line per measurement appended to the file
// named by CRT_FIGURES_FILE, nothing when it is unset. Each line is one write to
// a file opened for appending, so test processes side by side do not mix.
#ifndef TESTS_ROBUSTNESS_FIGURES_LOG_H
#define TESTS_ROBUSTNESS_FIGURES_LOG_H

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace figures {

inline void record(const std::string& line) {
  const char* path = std::getenv("CRT_FIGURES_FILE");
  if (path == nullptr || *path == '\0') return;
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string text = line + "\n";
  ssize_t written = ::write(fd, text.data(), text.size());
  (void)written;
  ::close(fd);
}

// The process's open descriptors, as /proc/self/fd lists them (without the
// listing's own).
inline int open_descriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count - 1;
}

}  // namespace figures

#endif
