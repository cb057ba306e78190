// The debugger output stream on Linux: standard error, or the file named by
// QVCRT_DEBUG_FILE, opened once for appending. Each piece is one write(2).
//
// The file must be a regular file: it is opened without waiting (a FIFO with no
// reader, a device or a terminal would otherwise block the first diagnostic,
// and with it whatever reports one, for good). Anything else, or a file that
// cannot be opened, leaves the output on standard error with one line saying why.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/common/debug_output_os.h"
#include "platform/host_settings.h"

namespace platform::debug_output_os {
namespace {

void write_all(int fd, const char* text, std::size_t length) {
  ssize_t written;
  do {
    written = ::write(fd, text, length);
  } while (written < 0 && errno == EINTR);
}

// The one line on standard error that tells why the file is not used.
void refuse(const std::string& path, const char* why) {
  const std::string line =
      "debug output file " + path + ": " + why + "; diagnostics go to standard error\n";
  write_all(STDERR_FILENO, line.data(), line.size());
}

int open_file(const std::string& path) {
  // Not even opened when it is something else already: opening a device may do
  // something of its own.
  struct stat before{};
  if (::stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) {
    refuse(path, "not a regular file");
    return -1;
  }
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
  if (fd < 0) {
    refuse(path, std::strerror(errno));
    return -1;
  }
  // It may have been replaced since.
  struct stat status{};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    refuse(path, "not a regular file");
    return -1;
  }
  return fd;
}

int open_stream() {
  // The file as the library's settings name it, not as the live environment may.
  const std::string path = host_settings()->debug_file;
  if (!path.empty()) {
    const int fd = open_file(path);
    if (fd >= 0) return fd;
  }
  return STDERR_FILENO;
}

int stream() {
  static const int fd = open_stream();
  return fd;
}

}  // namespace

void write_to_host(const char* text, std::size_t length) { write_all(stream(), text, length); }

}  // namespace platform::debug_output_os
