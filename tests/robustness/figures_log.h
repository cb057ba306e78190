// What the robustness and stress tests measured, for the figures command
// (tests/robustness/figures): one line per measurement appended to the file
// named by CRT_FIGURES_FILE, nothing when it is unset. Each line is one write to
// a file opened for appending, so test processes side by side do not mix.
#ifndef TESTS_ROBUSTNESS_FIGURES_LOG_H
#define TESTS_ROBUSTNESS_FIGURES_LOG_H

#include <fcntl.h>
#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <map>
#include <string>

namespace figures {

inline void record(const std::string& line) {
  const char* path = std::getenv("CRT_FIGURES_FILE");
  if (path == nullptr || *path == '\0') return;
#if defined(_WIN32)
  int fd = ::_open(path, _O_WRONLY | _O_CREAT | _O_APPEND | _O_NOINHERIT | _O_BINARY, 0644);
#else
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
#endif
  if (fd < 0) return;
  const std::string text = line + "\n";
  ssize_t written = ::write(fd, text.data(), text.size());
  (void)written;
  ::close(fd);
}

// The process's open descriptors, as /proc/self/fd lists them (without the
// listing's own); on Windows its handles.
inline int open_descriptors() {
#if defined(_WIN32)
  DWORD handles = 0;
  return ::GetProcessHandleCount(::GetCurrentProcess(), &handles) ? static_cast<int>(handles) : -1;
#else
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count - 1;
#endif
}

// The open descriptors by number, each with what it refers to as
// /proc/self/fd shows it ("pipe:[123]", "socket:[456]", a path); empty on
// Windows. A count of leaked descriptors says little by itself: these name them.
inline std::map<int, std::string> descriptor_targets() {
  std::map<int, std::string> targets;
#if !defined(_WIN32)
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return targets;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd == own) continue;
    char target[512];
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    targets[fd] = n >= 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string("?");
  }
  ::closedir(dir);
#endif
  return targets;
}

// The descriptors open now that were not open, or referred elsewhere, in
// `before`: "5 -> pipe:[123], 6 -> ..." (empty when there are none or on Windows).
inline std::string descriptors_opened_since(const std::map<int, std::string>& before) {
  std::string text;
  for (const auto& [fd, target] : descriptor_targets()) {
    const auto was = before.find(fd);
    if (was != before.end() && was->second == target) continue;
    text += (text.empty() ? "" : ", ") + std::to_string(fd) + " -> " + target;
  }
  return text;
}

}  // namespace figures

#endif
