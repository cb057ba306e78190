// The C library's descriptor operations on Windows: files opened with
// _sopen with sharing mode 0x40 (others may read and write them too), not
// inherited by child processes, in text mode (CR LF translation) unless opened
// untranslated.
#include "platform/file.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstddef>

#include "platform/common/file_os.h"
#include "platform/wait_limits.h"
#include "platform/win32/win32_common.h"

namespace platform {
namespace {

struct FlagMapping {
  std::int32_t host;
  int native;
};

constexpr int kShareDenyNone = 0x40;
static_assert(kShareDenyNone == _SH_DENYNO);

// Access modes by the value of the two low host bits; 3 has no meaning.
constexpr std::array<int, 3> kAccessModes{_O_RDONLY, _O_WRONLY, _O_RDWR};

// Exclusive is handled apart; the translation mode is chosen below.
constexpr std::array<FlagMapping, 3> kOpenFlags{{
    {host_open::kAppend, _O_APPEND},
    {host_open::kCreate, _O_CREAT},
    {host_open::kTruncate, _O_TRUNC},
}};

struct TypeMapping {
  unsigned native;
  std::uint32_t classic;
};

constexpr std::array<TypeMapping, 4> kFileTypes{{
    {_S_IFIFO, 0x1000},
    {_S_IFCHR, 0x2000},
    {_S_IFDIR, 0x4000},
    {_S_IFREG, 0x8000},
}};

constexpr std::uint32_t kPermissionBits = 0777;
constexpr std::int32_t kOwnerWrite = 0200;

bool native_open_flags(std::int32_t host_flags, int* native) {
  std::int32_t access = host_flags & host_open::kAccessMask;
  if (access >= static_cast<std::int32_t>(kAccessModes.size())) return false;
  int flags = kAccessModes[static_cast<std::size_t>(access)] | _O_NOINHERIT;
  for (const FlagMapping& m : kOpenFlags) {
    if (host_flags & m.host) flags |= m.native;
  }
  // The classic exclusive flag means something only when creating.
  if ((host_flags & host_open::kExclusive) && (host_flags & host_open::kCreate)) flags |= _O_EXCL;
  flags |= (host_flags & host_open::kUntranslated) ? _O_BINARY : _O_TEXT;
  *native = flags;
  return true;
}

std::uint32_t classic_mode(unsigned mode) {
  std::uint32_t result = static_cast<std::uint32_t>(mode) & kPermissionBits;
  for (const TypeMapping& t : kFileTypes) {
    if ((mode & _S_IFMT) == t.native) return result | t.classic;
  }
  return result;
}

void fill_host_stat(const struct _stat64& st, HostStat* out) {
  out->st_atime_sec = st.st_atime;
  out->st_mtime_sec = st.st_mtime;
  out->st_ctime_sec = st.st_ctime;
  out->st_dev = static_cast<std::uint64_t>(st.st_dev);
  out->st_ino = st.st_ino;
  out->st_mode = classic_mode(st.st_mode);
  out->st_nlink = st.st_nlink;
  out->st_uid = st.st_uid;
  out->st_gid = st.st_gid;
  out->st_rdev = static_cast<std::uint64_t>(st.st_rdev);
  out->st_size = st.st_size;
}

}  // namespace

std::int32_t file_open(const char* path, std::int32_t host_flags, std::int32_t mode) {
  if (path == nullptr) {
    errno = EFAULT;
    return -1;
  }
  int flags = 0;
  if (!native_open_flags(host_flags, &flags)) {
    errno = EINVAL;
    return -1;
  }
  // Windows knows only whether a created file may be written.
  const int permission = _S_IREAD | ((mode & kOwnerWrite) ? _S_IWRITE : 0);
  const int fd = ::_sopen(path, flags, kShareDenyNone, permission);
  if (fd < 0) return -1;
  std::int32_t translation = (host_flags & host_open::kUntranslated) ? kUntranslatedMode : kTextMode;
  if (!descriptor_issue(fd, DescriptorKind::file, translation)) {
    ::_close(fd);
    errno = EMFILE;
    return -1;
  }
  return fd;
}

namespace {

// How often a read of a pipe looks again for data while none is there.
constexpr std::int32_t kPipePollMs = 10;

HANDLE os_handle(std::int32_t fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// A pipe cannot be waited on: a read waits for data by looking at the pipe
// between short sleeps under the thread's wait limits, so that its node's
// removal, the library's exit or a shared thread's bound ends it (EINTR). True
// once data (or the pipe's end) is there.
bool pipe_has_data(std::int32_t fd) {
  HANDLE pipe = os_handle(fd);
  if (::GetFileType(pipe) != FILE_TYPE_PIPE) return true;
  SlicedWait wait;
  for (;;) {
    DWORD available = 0;
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available > 0) return true;
    if (wait.pause(kPipePollMs) != WaitEnd::ready) {
      errno = EINTR;
      return false;
    }
  }
}

}  // namespace

std::int32_t file_read(std::int32_t fd, void* buffer, std::uint32_t count) {
  DescriptorUse use(fd, DescriptorKind::file);
  if (!use) return -1;
  // A disk file never waits: its kept answer spares each read the file type
  // query (a call to the Wine server under Wine, 2 us a read). A descriptor
  // being closed has no answer, and is looked at as before.
  const bool may_wait = file_may_wait(fd) || use.closing();
  if (count > 0 && may_wait && !pipe_has_data(fd)) return -1;
  return ::_read(fd, buffer, win32::bounded_count(count));
}

// A file's type does not change: asked once per issue.
bool file_may_wait(std::int32_t fd) {
  return descriptor_may_wait(fd, DescriptorKind::file, [](std::int32_t held) {
    const DWORD type = ::GetFileType(os_handle(held));
    return type != FILE_TYPE_DISK && type != FILE_TYPE_UNKNOWN;
  });
}

std::int32_t file_write(std::int32_t fd, const void* buffer, std::uint32_t count) {
  DescriptorUse use(fd, DescriptorKind::file);
  if (!use) return -1;
  const int written = ::_write(fd, buffer, win32::bounded_count(count));
  // A pipe whose reader has gone, which the C library leaves as EINVAL: a
  // broken pipe, as the program is told on every host.
  if (written < 0 && errno == EINVAL && ::GetLastError() == ERROR_NO_DATA) errno = EPIPE;
  return written;
}

std::int32_t file_set_untranslated(std::int32_t fd) {
  DescriptorUse use(fd, DescriptorKind::file);
  if (!use) return -1;
  if (::_setmode(fd, _O_BINARY) < 0) return -1;
  return descriptor_exchange_mode(fd, DescriptorKind::file, kUntranslatedMode);
}

}  // namespace platform

namespace platform::file_os {

std::int64_t seek(std::int32_t fd, std::int64_t offset, int whence) { return ::_lseeki64(fd, offset, whence); }

std::int32_t is_terminal(std::int32_t fd) { return ::_isatty(fd); }

namespace {

// A status call's result, its record converted when it succeeded.
std::int32_t converted(int result, const struct _stat64& st, HostStat* out) {
  if (result != 0) return -1;
  fill_host_stat(st, out);
  return 0;
}

}  // namespace

std::int32_t descriptor_status(std::int32_t fd, HostStat* out) {
  struct _stat64 st {};
  return converted(::_fstat64(fd, &st), st, out);
}

std::int32_t path_status(const char* path, HostStat* out) {
  struct _stat64 st {};
  return converted(::_stat64(path, &st), st, out);
}

}  // namespace platform::file_os
