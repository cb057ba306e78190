// Confined path operations on Windows. The DSP path is turned into a host path
// beneath the root by its components alone: "/" and "\" both separate, ".."
// above the root and any component with a drive or stream colon are escapes.
// Every existing component beneath the root is then looked at, and a reparse
// point (a symbolic link, junction or mount point, which could lead anywhere)
// is refused: beneath a root only plain directories and files are reached.
// The host path then goes to the plain operation.
#include "platform/beneath.h"

#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/common/temp_names.h"
#include "platform/file.h"
#include "platform/fs_ops.h"

namespace platform {

struct Root {
  std::string path;  // full, without a trailing separator
};

namespace {

constexpr std::size_t kHostPathMax = MAX_PATH;

int fail(int error) {
  errno = error;
  return -1;
}

thread_local bool t_escaped = false;

bool refuse(int error) {
  errno = error;
  return false;
}

bool escape() {
  t_escaped = true;
  return refuse(EACCES);
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The host path for `path`, or false with errno (EACCES for an escape).
bool host_path(const Root& root, const char* path, std::string* out) {
  t_escaped = false;
  std::vector<std::string> parts;
  const char* p = path;
  while (*p != '\0') {
    while (is_separator(*p)) ++p;
    const char* start = p;
    while (*p != '\0' && !is_separator(*p)) ++p;
    const std::string name(start, static_cast<std::size_t>(p - start));
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (parts.empty()) return escape();
      parts.pop_back();
      continue;
    }
    if (name.find(':') != std::string::npos) return escape();
    parts.push_back(name);
  }
  std::string host = root.path;
  for (const std::string& name : parts) {
    host += '\\';
    host += name;
    const DWORD attributes = ::GetFileAttributesA(host.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) continue;  // not there (yet): the operation tells
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return escape();
  }
  if (host.size() >= kHostPathMax) return refuse(ENAMETOOLONG);
  *out = std::move(host);
  return true;
}

int probe_beneath(const char* name, const void* context) {
  std::string host;
  if (!host_path(*static_cast<const Root*>(context), name, &host)) return -1;
  struct _stat64 status;
  return ::_stat64(host.c_str(), &status);
}

}  // namespace

std::string beneath_host_path(const Root& root, const char* path) {
  std::string host = root.path;
  if (path == nullptr || !is_separator(*path)) host += '\\';
  if (path != nullptr) host += path;
  return host;
}

Root* root_open(const char* directory) {
  if (directory == nullptr) {
    errno = EFAULT;
    return nullptr;
  }
  char full[kHostPathMax];
  const DWORD length = ::GetFullPathNameA(directory, sizeof full, full, nullptr);
  if (length == 0 || length >= sizeof full) {
    errno = ENOENT;
    return nullptr;
  }
  const DWORD attributes = ::GetFileAttributesA(full);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    errno = attributes == INVALID_FILE_ATTRIBUTES ? ENOENT : ENOTDIR;
    return nullptr;
  }
  std::string path(full, length);
  while (path.size() > 3 && is_separator(path.back())) path.pop_back();  // "C:\" keeps its own
  if (path.size() == 3 && is_separator(path.back())) path.pop_back();
  auto* root = new (std::nothrow) Root{std::move(path)};
  if (root == nullptr) errno = ENOMEM;
  return root;
}

void root_close(Root* root) { delete root; }

std::int32_t beneath_file_open(const Root& root, const char* path, std::int32_t host_flags, std::int32_t mode) {
  std::string host;
  if (!host_path(root, path, &host)) return -1;
  return file_open(host.c_str(), host_flags, mode);
}

std::int32_t beneath_file_stat(const Root& root, const char* path, HostStat* stat) {
  std::string host;
  if (!host_path(root, path, &host)) return -1;
  return file_stat(host.c_str(), stat);
}

int beneath_remove_file(const Root& root, const char* path) {
  std::string host;
  if (!host_path(root, path, &host)) return -1;
  if (host == root.path) return fail(EACCES);
  return remove_file(host.c_str());
}

int beneath_rename_path(const Root& root, const char* old_path, const char* new_path) {
  std::string from, to;
  if (!host_path(root, old_path, &from) || !host_path(root, new_path, &to)) return -1;
  if (from == root.path || to == root.path) return fail(EINVAL);
  return rename_path(from.c_str(), to.c_str());
}

int beneath_make_directory(const Root& root, const char* path) {
  std::string host;
  if (!host_path(root, path, &host)) return -1;
  if (host == root.path) return fail(EEXIST);
  return make_directory(host.c_str());
}

int beneath_remove_directory(const Root& root, const char* path) {
  std::string host;
  if (!host_path(root, path, &host)) return -1;
  if (host == root.path) return fail(EINVAL);
  return remove_directory(host.c_str());
}

int beneath_check_access(const Root& root, const char* path, int mode) {
  std::string host;
  if (!host_path(root, path, &host)) return -1;
  return check_access(host.c_str(), mode);
}

DirSearch* beneath_dir_search_open(const Root& root, const char* path) {
  std::string host;
  if (!host_path(root, path, &host)) return nullptr;
  return dir_search_open(host.c_str());
}

bool beneath_make_temp_name(const Root& root, char* template_text) {
  return temp_names::make_temp_name_by(template_text, probe_beneath, &root);
}

const char* beneath_temp_name(const Root& root, char* buffer) {
  return temp_names::temp_name_by(buffer, probe_beneath, &root);
}

bool beneath_last_was_escape() { return t_escaped; }

// One way of resolving here.
void beneath_force_walk(bool) {}

}  // namespace platform
