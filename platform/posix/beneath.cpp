// Confined path operations on Linux. Every name is resolved from a descriptor
// of the root: by openat2 with RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS where the
// kernel has it, else by a walk of one component at a time, each opened with
// O_NOFOLLOW from the descriptor of the one before, symbolic links read and
// resolved by the walk itself. Either way no step goes by a path string that a
// second thread could change, so a link swapped in mid-call cannot lead out.
// Operations on a last component (remove, rename, mkdir, rmdir, the name
// probes) act on it from its parent's descriptor and never follow it.
#include "platform/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/common/temp_names.h"
#include "platform/fs_ops.h"
#include "platform/posix/io_common.h"

namespace platform {

struct Root {
  int fd;
  std::string path;  // the directory's real path, for beneath_host_path
};

namespace {

// As the kernel bounds links in one resolution.
constexpr int kMaxLinks = 40;
// openat2 reports a rename or mount race with EAGAIN; after this many the
// attempt counts as an escape.
constexpr int kRaceRetries = 16;

std::atomic<bool> g_force_walk{false};
thread_local bool t_escaped = false;
std::atomic<bool> g_no_openat2{false};

// Closes a descriptor on every way out.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      const int error = errno;
      ::close(fd_);
      errno = error;
    }
    fd_ = fd;
  }

 private:
  int fd_;
};

int fail(int error) {
  errno = error;
  return -1;
}

int escape() {
  t_escaped = true;
  return fail(EACCES);
}

// The DSP path as one relative to the root: leading separators dropped.
const char* relative(const char* path) {
  while (*path == '/') ++path;
  return *path == '\0' ? "." : path;
}

void split_components(const std::string& text, std::vector<std::string>* into) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) parts.emplace_back(text, start, end - start);
    start = end + 1;
  }
  // Ahead of what is still to resolve.
  into->insert(into->end(), parts.rbegin(), parts.rend());
}

int read_link_at(int directory, const char* name, std::string* target) {
  char buffer[PATH_MAX];
  const ssize_t length = ::readlinkat(directory, name, buffer, sizeof buffer);
  if (length < 0) return -1;
  if (static_cast<std::size_t>(length) >= sizeof buffer) return fail(ENAMETOOLONG);
  target->assign(buffer, static_cast<std::size_t>(length));
  return 0;
}

// The walk: `flags` and `mode` apply to the last component, which is followed
// if it is a link unless `flags` has O_NOFOLLOW.
int walk_open(int root, const char* path, int flags, mode_t mode) {
  std::vector<std::string> pending;  // components still to resolve, the next one last
  split_components(relative(path), &pending);
  std::vector<Fd> depth;             // the directories entered beneath the root
  int links = 0;
  auto current = [&] { return depth.empty() ? root : depth.back().get(); };
  while (!pending.empty()) {
    const std::string name = std::move(pending.back());
    pending.pop_back();
    if (name == ".") {
      if (pending.empty()) break;
      continue;
    }
    if (name == "..") {
      if (depth.empty()) return fail(EXDEV);
      depth.pop_back();
      if (pending.empty()) break;
      continue;
    }
    const bool last = pending.empty();
    if (last) {
      const int fd = ::openat(current(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
      if ((flags & (O_NOFOLLOW | O_EXCL)) != 0) return fd;
      const int error = errno;
      if (fd >= 0) {
        struct stat status;
        // O_PATH opens a link itself instead of failing.
        if ((flags & O_PATH) == 0 || ::fstat(fd, &status) != 0 || !S_ISLNK(status.st_mode)) return fd;
        ::close(fd);
      } else {
        // A link refused by O_NOFOLLOW (ELOOP, or ENOTDIR with O_DIRECTORY).
        struct stat status;
        if (::fstatat(current(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(status.st_mode)) {
          return fail(error);
        }
      }
    } else {
      Fd fd(::openat(current(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      if (fd.get() < 0) return -1;
      struct stat status;
      if (::fstat(fd.get(), &status) != 0) return -1;
      if (S_ISDIR(status.st_mode)) {
        depth.push_back(std::move(fd));
        continue;
      }
      if (!S_ISLNK(status.st_mode)) return fail(ENOTDIR);
    }
    // A symbolic link: its target is resolved from where it lies.
    if (++links > kMaxLinks) return fail(ELOOP);
    std::string target;
    if (read_link_at(current(), name.c_str(), &target) != 0) return errno == EINVAL ? fail(ENOENT) : -1;
    if (target.empty()) return fail(ENOENT);
    if (target[0] == '/') return fail(EXDEV);  // absolute: leaves the root
    split_components(target, &pending);
    if (pending.empty()) pending.emplace_back(".");
  }
  // The path ended in a directory reached by "." or "..".
  return ::openat(current(), ".", (flags & ~(O_CREAT | O_EXCL | O_NOFOLLOW)) | O_CLOEXEC, mode);
}

int kernel_open(int root, const char* path, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (int attempt = 0; attempt < kRaceRetries; ++attempt) {
    const long fd = ::syscall(SYS_openat2, root, relative(path), &how, sizeof how);
    if (fd >= 0 || errno != EAGAIN) return static_cast<int>(fd);
  }
  return fail(EXDEV);
}

// A descriptor for `path` opened with `flags` beneath the root; an escape is
// EACCES.
int open_beneath(const Root& root, const char* path, int flags, mode_t mode = 0) {
  // The host's bound on the path as the DSP gave it, whichever way resolves.
  if (std::strlen(path) >= PATH_MAX) return fail(ENAMETOOLONG);
  int fd = -1;
  t_escaped = false;
  if (!g_force_walk.load(std::memory_order_relaxed) && !g_no_openat2.load(std::memory_order_relaxed)) {
    fd = kernel_open(root.fd, path, flags, mode);
    if (fd >= 0 || errno != ENOSYS) return fd >= 0 || errno != EXDEV ? fd : escape();
    g_no_openat2.store(true, std::memory_order_relaxed);
  }
  do {
    fd = walk_open(root.fd, path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd >= 0 || errno != EXDEV ? fd : escape();
}

// The parent directory of the last component, and that component. A path
// whose last component is "." or ".." (or that names the root) has no name of
// its own to act on: `*name` is empty then, and the whole path was checked.
struct Parent {
  Fd directory;
  std::string name;
};

int open_parent(const Root& root, const char* path, Parent* out) {
  t_escaped = false;
  if (std::strlen(path) >= PATH_MAX) return fail(ENAMETOOLONG);
  std::string text = relative(path);
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const std::size_t slash = text.rfind('/');
  std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
  const std::string parent = slash == std::string::npos ? std::string(".") : text.substr(0, slash + 1);
  if (name == "." || name == "..") {
    Fd whole(open_beneath(root, text.c_str(), O_PATH | O_DIRECTORY));
    if (whole.get() < 0) return -1;
    out->directory = std::move(whole);
    out->name.clear();
    return 0;
  }
  Fd directory(open_beneath(root, parent.c_str(), O_PATH | O_DIRECTORY));
  if (directory.get() < 0) return -1;
  out->directory = std::move(directory);
  out->name = std::move(name);
  return 0;
}

// `operation(directory, name)` on the last component, or `no_name_error` when
// the path has none of its own.
template <class Operation>
int on_last_component(const Root& root, const char* path, int no_name_error, Operation operation) {
  Parent parent;
  if (open_parent(root, path, &parent) != 0) return -1;
  if (parent.name.empty()) return fail(no_name_error);
  return operation(parent.directory.get(), parent.name.c_str());
}

int probe_beneath(const char* name, const void* context) {
  const Root& root = *static_cast<const Root*>(context);
  return on_last_component(root, name, EEXIST, [](int directory, const char* last) {
    struct stat status;
    return ::fstatat(directory, last, &status, AT_SYMLINK_NOFOLLOW);
  });
}

}  // namespace

Root* root_open(const char* directory) {
  if (directory == nullptr) {
    errno = EFAULT;
    return nullptr;
  }
  Fd fd(::open(directory, O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return nullptr;
  char real[PATH_MAX];
  const char* path = ::realpath(directory, real) != nullptr ? real : directory;
  auto* root = new (std::nothrow) Root{fd.get(), path};
  if (root == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  fd.release();
  return root;
}

std::string beneath_host_path(const Root& root, const char* path) {
  std::string host = root.path == "/" ? std::string() : root.path;
  if (path == nullptr || *path != '/') host += '/';
  if (path != nullptr) host += path;
  return host;
}

void root_close(Root* root) {
  if (root == nullptr) return;
  ::close(root->fd);
  delete root;
}

std::int32_t beneath_file_open(const Root& root, const char* path, std::int32_t host_flags, std::int32_t mode) {
  int flags = 0;
  if (!posix::posix_open_flags(host_flags, &flags)) return fail(EINVAL);
  const auto permissions = static_cast<mode_t>(mode) & 07777;
  const int fd = posix::open_without_blocking(
      flags, [&](int with) { return open_beneath(root, path, with, permissions); },
      [&] {
        Fd found(open_beneath(root, path, O_PATH));
        struct stat st {};
        return found.get() >= 0 && ::fstat(found.get(), &st) == 0 && S_ISFIFO(st.st_mode);
      });
  if (fd < 0) return -1;
  return posix::issue_file(fd, host_flags);
}

std::int32_t beneath_file_stat(const Root& root, const char* path, HostStat* stat) {
  if (stat == nullptr) return fail(EFAULT);
  Fd fd(open_beneath(root, path, O_PATH));
  if (fd.get() < 0) return -1;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return -1;
  posix::fill_host_stat(st, stat);
  return 0;
}

int beneath_remove_file(const Root& root, const char* path) {
  return on_last_component(root, path, EISDIR,
                           [](int directory, const char* name) { return ::unlinkat(directory, name, 0); });
}

int beneath_make_directory(const Root& root, const char* path) {
  return on_last_component(root, path, EEXIST,
                           [](int directory, const char* name) { return ::mkdirat(directory, name, 0777); });
}

int beneath_remove_directory(const Root& root, const char* path) {
  return on_last_component(root, path, EINVAL, [](int directory, const char* name) {
    return ::unlinkat(directory, name, AT_REMOVEDIR);
  });
}

int beneath_rename_path(const Root& root, const char* old_path, const char* new_path) {
  Parent from, to;
  if (open_parent(root, old_path, &from) != 0 || open_parent(root, new_path, &to) != 0) return -1;
  if (from.name.empty() || to.name.empty()) return fail(EINVAL);
  return ::renameat(from.directory.get(), from.name.c_str(), to.directory.get(), to.name.c_str());
}

int beneath_check_access(const Root& root, const char* path, int mode) {
  Fd fd(open_beneath(root, path, O_PATH));
  if (fd.get() < 0) return -1;
  if (mode == F_OK) return 0;
  if (::faccessat(fd.get(), "", mode, AT_EMPTY_PATH) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // Kernels before faccessat2: the file through its descriptor's name. The
  // descriptor is the library's own, resolved beneath the root already.
  char name[32];
  std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd.get());
  return ::access(name, mode);
}

DirSearch* beneath_dir_search_open(const Root& root, const char* path) {
  const int fd = open_beneath(root, path, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return nullptr;
  return posix::dir_search_from_descriptor(fd);
}

bool beneath_make_temp_name(const Root& root, char* template_text) {
  return temp_names::make_temp_name_by(template_text, probe_beneath, &root);
}

const char* beneath_temp_name(const Root& root, char* buffer) {
  return temp_names::temp_name_by(buffer, probe_beneath, &root);
}

bool beneath_last_was_escape() { return t_escaped; }

void beneath_force_walk(bool force) { g_force_walk.store(force, std::memory_order_relaxed); }

}  // namespace platform
