// Windows: the host process's objects are reached by name through the device
// namespaces, not through the file system: "\\.\" and "\\?\" (pipes, the
// process's console, GLOBALROOT and every device), "\??\", and the console's own
// names (CON, CONIN$, CONOUT$, in any directory and with any extension). These
// are refused; drive and UNC paths pass, as on the Windows host.
#include "platform/path_gate.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

namespace platform {
namespace {

bool separator(char c) { return c == '\\' || c == '/'; }

bool device_namespace(const char* path) {
  if (separator(path[0]) && separator(path[1]) && (path[2] == '.' || path[2] == '?') &&
      (separator(path[3]) || path[3] == '\0')) {
    return true;
  }
  return separator(path[0]) && path[1] == '?' && path[2] == '?' && separator(path[3]);
}

// The last component without its extension and trailing spaces, as Windows
// matches device names.
bool console_name(const char* path) {
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p)
    if (separator(*p) || *p == ':') base = p + 1;
  std::string stem;
  for (const char* p = base; *p != '\0' && *p != '.'; ++p) stem += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  return stem == "CON" || stem == "CONIN$" || stem == "CONOUT$";
}

}  // namespace

bool path_gate_refuses(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  if (!device_namespace(path) && !console_name(path)) return false;
  errno = EACCES;
  return true;
}

}  // namespace platform
