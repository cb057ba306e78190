// Linux: the path is resolved the way the kernel resolves it, component by
// component, following symbolic links, and each step is compared with the
// host process's own /proc entries. Resolution here and in the service are two
// steps; a DSP program that swaps a link in between still meets the checks of
// the service's own descriptor rules, not this gate.
#include "platform/path_gate.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <string>

namespace platform {
namespace {

constexpr int kMostLinks = 40;  // the kernel's own limit

bool all_digits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// "/proc/<id>" and what lies beneath: the id, and the rest after it ("" or "/...").
bool proc_entry(const std::string& path, std::string* id, std::string* rest) {
  static const std::string kProc = "/proc/";
  if (path.compare(0, kProc.size(), kProc) != 0) return false;
  const std::size_t end = path.find('/', kProc.size());
  *id = path.substr(kProc.size(), end == std::string::npos ? std::string::npos : end - kProc.size());
  *rest = end == std::string::npos ? "" : path.substr(end);
  return true;
}

bool is_host_process_id(const std::string& id) {
  if (id == "self" || id == "thread-self") return true;
  if (!all_digits(id)) return false;
  if (std::strtol(id.c_str(), nullptr, 10) == static_cast<long>(::getpid())) return true;
  // A thread of this process has an entry of its own, hidden from listings.
  struct stat ignored;
  return ::lstat(("/proc/self/task/" + id).c_str(), &ignored) == 0;
}

bool under(const std::string& path, const char* prefix) {
  const std::string p = prefix;
  return path == p || path.compare(0, p.size() + 1, p + "/") == 0;
}

// A resolved path the gate refuses.
bool forbidden(const std::string& path) {
  if (under(path, "/dev/fd")) return true;
  std::string id, rest;
  if (!proc_entry(path, &id, &rest)) return false;
  if (is_host_process_id(id)) return true;
  // Any process's memory, its own or its threads'.
  if (!all_digits(id)) return false;
  return rest == "/mem" || (rest.compare(0, 6, "/task/") == 0 && rest.size() > 4 &&
                            rest.compare(rest.size() - 4, 4, "/mem") == 0);
}

// A link inside a process's /proc entry is a magic link: it leads to the object
// itself, not to a name.
bool magic_link(const std::string& path) {
  std::string id, rest;
  return proc_entry(path, &id, &rest) && all_digits(id) && !rest.empty();
}

void split_into(const std::string& text, std::deque<std::string>* parts, bool in_front) {
  std::deque<std::string> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (in_front) {
    parts->insert(parts->begin(), pieces.begin(), pieces.end());
  } else {
    parts->insert(parts->end(), pieces.begin(), pieces.end());
  }
}

bool refuses(const char* path) {
  std::string resolved;
  if (path[0] != '/') {
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) return false;
    resolved = cwd;
    std::free(cwd);
    if (resolved == "/") resolved.clear();
  }
  std::deque<std::string> parts;
  split_into(path, &parts, false);
  int links = 0;
  bool missing = false;  // a step that does not exist: the rest is only text
  while (!parts.empty()) {
    const std::string part = parts.front();
    parts.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      const std::size_t slash = resolved.rfind('/');
      resolved.erase(slash == std::string::npos ? 0 : slash);
      continue;
    }
    std::string candidate = resolved + "/" + part;
    if (forbidden(candidate)) return true;
    struct stat status;
    if (missing || ::lstat(candidate.c_str(), &status) != 0) {
      missing = true;
      resolved = std::move(candidate);
      continue;
    }
    if (!S_ISLNK(status.st_mode)) {
      resolved = std::move(candidate);
      continue;
    }
    if (magic_link(candidate)) return true;
    if (++links > kMostLinks) return false;  // the service fails with ELOOP
    std::string target(4096, '\0');  // PATH_MAX: /proc reports a size of 0
    const ssize_t length = ::readlink(candidate.c_str(), target.data(), target.size());
    if (length < 0) return false;
    target.resize(static_cast<std::size_t>(length));
    if (!target.empty() && target[0] == '/') resolved.clear();
    split_into(target, &parts, true);
  }
  return forbidden(resolved.empty() ? "/" : resolved);
}

}  // namespace

bool path_gate_refuses(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  const int saved = errno;
  bool refused = true;  // memory ran out: refused rather than unchecked
  try {
    refused = refuses(path);
  } catch (...) {
  }
  errno = refused ? EACCES : saved;
  return refused;
}

}  // namespace platform
