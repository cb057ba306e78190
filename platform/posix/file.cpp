#include "platform/file.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/io_common.h"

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
  int fd;
  do {
    fd = ::open(path, flags, static_cast<mode_t>(mode) & 07777);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  return posix::issue_file(fd, host_flags);
}

std::int32_t file_close(std::int32_t fd) { return descriptor_close(fd, DescriptorKind::file); }

std::int32_t file_close_owned(std::int32_t owner) {
  return descriptor_close_owned(owner, DescriptorKind::file, nullptr);
}

std::int32_t file_read(std::int32_t fd, void* buffer, std::uint32_t count) {
  DescriptorUse use(fd, DescriptorKind::file);
  if (!use) return -1;
  ssize_t n;
  do {
    n = ::read(fd, buffer, posix::bounded_count(count));
  } while (n < 0 && errno == EINTR);
  return static_cast<std::int32_t>(n);
}

std::int32_t file_write(std::int32_t fd, const void* buffer, std::uint32_t count) {
  DescriptorUse use(fd, DescriptorKind::file);
  if (!use) return -1;
  return static_cast<std::int32_t>(posix::write_without_sigpipe(fd, buffer, posix::bounded_count(count)));
}

std::int32_t file_lseek(std::int32_t fd, std::int32_t offset, std::int32_t origin) {
  static constexpr std::array<int, 3> kWhence{SEEK_SET, SEEK_CUR, SEEK_END};
  DescriptorUse use(fd, DescriptorKind::file);
  if (!use) return -1;
  if (origin < 0 || origin >= static_cast<std::int32_t>(kWhence.size())) {
    errno = EINVAL;
    return -1;
  }
  // Only a seek from the end needs the old position asked for: from the start
  // or the current position, it is the new one less the offset.
  const bool from_end = kWhence[static_cast<std::size_t>(origin)] == SEEK_END;
  const off_t before = from_end ? ::lseek(fd, 0, SEEK_CUR) : -1;
  off_t after = ::lseek(fd, offset, kWhence[static_cast<std::size_t>(origin)]);
  if (after < 0) return -1;
  if (after > static_cast<off_t>(INT32_MAX)) {
    const off_t restore = from_end ? before : after - offset;
    if (restore >= 0) ::lseek(fd, restore, SEEK_SET);
    errno = EINVAL;
    return -1;
  }
  return static_cast<std::int32_t>(after);
}

std::int32_t file_isatty(std::int32_t fd) {
  DescriptorUse use(fd, DescriptorKind::file);
  if (!use) return 0;
  return ::isatty(fd);
}

std::int32_t file_fstat(std::int32_t fd, HostStat* stat) {
  DescriptorUse use(fd, DescriptorKind::file);
  if (!use) return -1;
  if (stat == nullptr) {
    errno = EFAULT;
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  posix::fill_host_stat(st, stat);
  return 0;
}

std::int32_t file_stat(const char* path, HostStat* stat) {
  if (path == nullptr || stat == nullptr) {
    errno = EFAULT;
    return -1;
  }
  struct stat st {};
  if (::stat(path, &st) != 0) return -1;
  posix::fill_host_stat(st, stat);
  return 0;
}

std::int32_t file_set_untranslated(std::int32_t fd) {
  return descriptor_exchange_mode(fd, DescriptorKind::file, kUntranslatedMode);
}

}  // namespace platform
