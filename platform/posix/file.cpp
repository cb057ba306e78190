#include "platform/file.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <functional>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "platform/common/file_os.h"
#include "platform/posix/io_common.h"
#include "platform/posix/limited_poll.h"

namespace platform {
namespace {

struct FlagMapping {
  std::int32_t host;
  int posix;
};

// Access modes by the value of the two low host bits; 3 has no meaning.
constexpr std::array<int, 3> kAccessModes{O_RDONLY, O_WRONLY, O_RDWR};

// The untranslated flag has no POSIX counterpart; exclusive is handled apart.
constexpr std::array<FlagMapping, 3> kOpenFlags{{
    {host_open::kAppend, O_APPEND},
    {host_open::kCreate, O_CREAT},
    {host_open::kTruncate, O_TRUNC},
}};

struct TypeMapping {
  mode_t posix;
  std::uint32_t classic;
};

constexpr std::array<TypeMapping, 7> kFileTypes{{
    {S_IFIFO, 0x1000},
    {S_IFCHR, 0x2000},
    {S_IFDIR, 0x4000},
    {S_IFBLK, 0x6000},
    {S_IFREG, 0x8000},
    {S_IFLNK, 0xA000},
    {S_IFSOCK, 0xC000},
}};

constexpr std::uint32_t kPermissionBits = 0777;

}  // namespace

bool posix::posix_open_flags(std::int32_t host_flags, int* posix) {
  std::int32_t access = host_flags & host_open::kAccessMask;
  if (access >= static_cast<std::int32_t>(kAccessModes.size())) return false;
  int flags = kAccessModes[static_cast<std::size_t>(access)] | O_CLOEXEC | O_NOCTTY;
  for (const FlagMapping& m : kOpenFlags) {
    if (host_flags & m.host) flags |= m.posix;
  }
  // The classic exclusive flag means something only when creating.
  if ((host_flags & host_open::kExclusive) && (host_flags & host_open::kCreate)) flags |= O_EXCL;
  *posix = flags;
  return true;
}

namespace {

std::uint32_t classic_mode(mode_t mode) {
  std::uint32_t result = static_cast<std::uint32_t>(mode) & kPermissionBits;
  for (const TypeMapping& t : kFileTypes) {
    if ((mode & S_IFMT) == t.posix) return result | t.classic;
  }
  return result;
}

}  // namespace

void posix::fill_host_stat(const struct stat& st, HostStat* out) {
  out->st_atime_sec = st.st_atim.tv_sec;
  out->st_mtime_sec = st.st_mtim.tv_sec;
  out->st_ctime_sec = st.st_ctim.tv_sec;
  out->st_dev = st.st_dev;
  out->st_ino = st.st_ino;
  out->st_mode = classic_mode(st.st_mode);
  out->st_nlink = static_cast<std::int64_t>(st.st_nlink);
  out->st_uid = st.st_uid;
  out->st_gid = st.st_gid;
  out->st_rdev = st.st_rdev;
  out->st_size = st.st_size;
}

std::int32_t posix::issue_file(int fd, std::int32_t host_flags) {
  std::int32_t translation = (host_flags & host_open::kUntranslated) ? kUntranslatedMode : kTextMode;
  if (!descriptor_issue(fd, DescriptorKind::file, translation)) {
    ::close(fd);
    errno = EMFILE;
    return -1;
  }
  return fd;
}

namespace {

// Descriptors that are not regular files (FIFOs, terminals, other devices) are
// kept non-blocking, so that every wait on them is a poll under the thread's
// limits: a node's destroy or the library's exit ends it, and a shared server
// thread never waits long. Regular files, directories and block devices do not
// wait and are left blocking.
bool waits(const struct stat& st) {
  return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISBLK(st.st_mode);
}

// How often an open for writing looks again for a FIFO's reader.
constexpr std::int32_t kReaderRetryMs = 10;

// A read or write that would block waits for the descriptor under the thread's
// limits and tries again.
template <typename Transfer>
ssize_t transfer_waiting(int fd, short events, Transfer transfer) {
  for (;;) {
    ssize_t n = transfer();
    if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return n;
    if (posix::limited_wait(fd, events) != WaitEnd::ready) return -1;
  }
}

bool is_fifo(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 && S_ISFIFO(st.st_mode);
}

std::atomic<bool> g_no_openat2{false};

// open(2) that follows no magic link (a /proc entry that leads to an object
// itself): the kernel decides in the one call that opens, so a link swapped in
// after the path gate looked is refused too, with EACCES. A true loop of links
// keeps its ELOOP. Without openat2 (before Linux 5.6) the path gate alone holds.
int open_without_magic_links(const char* path, int flags, mode_t mode) {
  if (!g_no_openat2.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
    how.resolve = RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how);
    // EPERM: a system-call filter that knows no openat2; plain open decides.
    if (fd >= 0 || (errno != ENOSYS && errno != ELOOP && errno != EPERM)) return static_cast<int>(fd);
    if (errno == ELOOP) {
      const int probe = ::open(path, O_PATH | O_CLOEXEC);
      if (probe < 0) return -1;  // a loop indeed
      ::close(probe);
      errno = EACCES;
      return -1;
    }
    if (errno == ENOSYS) g_no_openat2.store(true, std::memory_order_relaxed);
  }
  return ::open(path, flags, mode);
}

}  // namespace

int posix::open_without_blocking(int flags, const std::function<int(int)>& open_with,
                                 const std::function<bool()>& names_fifo) {
  const bool write_only = (flags & O_ACCMODE) == O_WRONLY;
  SlicedWait retries;  // the thread's bound counts over all of them
  int fd;
  for (;;) {
    do {
      fd = open_with(flags | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 || errno != ENXIO || !write_only || !names_fifo()) break;
    if (retries.pause(kReaderRetryMs) != WaitEnd::ready) {
      errno = EINTR;
      return -1;
    }
  }
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !waits(st)) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
  }
  if (S_ISFIFO(st.st_mode) && (flags & O_ACCMODE) == O_RDONLY) {
    if (posix::limited_wait(fd, POLLIN) != WaitEnd::ready) {
      int saved = errno;
      ::close(fd);
      errno = saved;
      return -1;
    }
  }
  return fd;
}

std::int32_t file_open(const char* path, std::int32_t host_flags, std::int32_t mode) {
  if (path == nullptr) {
    errno = EFAULT;
    return -1;
  }
  int flags = 0;
  if (!posix::posix_open_flags(host_flags, &flags)) {
    errno = EINVAL;
    return -1;
  }
  const auto permissions = static_cast<mode_t>(mode) & 07777;
  int fd = posix::open_without_blocking(
      flags, [&](int with) { return open_without_magic_links(path, with, permissions); },
      [&] { return is_fifo(path); });
  if (fd < 0) return -1;
  return posix::issue_file(fd, host_flags);
}

std::int32_t file_read(std::int32_t fd, void* buffer, std::uint32_t count) {
  DescriptorUse use(fd, DescriptorKind::file);
  if (!use) return -1;
  const std::size_t bounded = posix::bounded_count(count);
  return static_cast<std::int32_t>(transfer_waiting(fd, POLLIN, [&] {
    ssize_t n;
    do {
      n = ::read(fd, buffer, bounded);
    } while (n < 0 && errno == EINTR);
    return n;
  }));
}

std::int32_t file_write(std::int32_t fd, const void* buffer, std::uint32_t count) {
  DescriptorUse use(fd, DescriptorKind::file);
  if (!use) return -1;
  // All of it, as a blocking write would do, unless a wait is cut short after a
  // part went out.
  const std::size_t bounded = posix::bounded_count(count);
  const auto* bytes = static_cast<const char*>(buffer);
  std::size_t done = 0;
  do {
    ssize_t n = transfer_waiting(fd, POLLOUT,
                                 [&] { return posix::write_without_sigpipe(fd, bytes + done, bounded - done); });
    if (n < 0) return done > 0 ? static_cast<std::int32_t>(done) : -1;
    done += static_cast<std::size_t>(n);
  } while (done < bounded && bounded > 0);
  return static_cast<std::int32_t>(done);
}

// The open made a descriptor that may wait non-blocking (open_without_blocking),
// so the flag as the open left it is the answer; it is asked once per issue. A
// host program that changes the flag behind the table's back is not followed.
bool file_may_wait(std::int32_t fd) {
  return descriptor_may_wait(fd, DescriptorKind::file, [](std::int32_t held) {
    const int flags = ::fcntl(held, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK) != 0;
  });
}

std::int32_t file_set_untranslated(std::int32_t fd) {
  return descriptor_exchange_mode(fd, DescriptorKind::file, kUntranslatedMode);
}

}  // namespace platform

namespace platform::file_os {

std::int64_t seek(std::int32_t fd, std::int64_t offset, int whence) { return ::lseek(fd, offset, whence); }

std::int32_t is_terminal(std::int32_t fd) { return ::isatty(fd); }

namespace {

// A status call's result, its record converted when it succeeded.
std::int32_t converted(int result, const struct stat& st, HostStat* out) {
  if (result != 0) return -1;
  posix::fill_host_stat(st, out);
  return 0;
}

}  // namespace

std::int32_t descriptor_status(std::int32_t fd, HostStat* out) {
  struct stat st {};
  return converted(::fstat(fd, &st), st, out);
}

std::int32_t path_status(const char* path, HostStat* out) {
  struct stat st {};
  return converted(::stat(path, &st), st, out);
}

}  // namespace platform::file_os
