// Listing a directory with the system's directory search: the pattern is the
// path followed by "\*", and the search's first entry comes with its start.
#include "platform/dir_search.h"

#include <windows.h>

#include <cerrno>
#include <new>
#include <string>

#include "platform/win32/win32_common.h"

namespace platform {

struct DirSearch {
  HANDLE handle;        // INVALID_HANDLE_VALUE for a directory without entries
  WIN32_FIND_DATAA found;
  bool first_pending;   // `found` holds the start's entry, not yet handed out
};

namespace {

bool is_directory(const char* path) {
  const DWORD attributes = ::GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

DirSearch* dir_search_open(const char* path) {
  if (path == nullptr) return nullptr;
  // The pattern alone would list the current drive's root for an empty path,
  // and a file's name with "\*" may still find entries: only directories list.
  if (!is_directory(path)) {
    errno = path[0] == '\0' ? ENOENT : ENOTDIR;
    return nullptr;
  }
  auto* search = new (std::nothrow) DirSearch{INVALID_HANDLE_VALUE, {}, false};
  if (search == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  try {
    const std::string pattern = std::string(path) + "\\*";
    search->handle = ::FindFirstFileA(pattern.c_str(), &search->found);
  } catch (const std::exception&) {
    delete search;
    errno = ENOMEM;
    return nullptr;
  }
  if (search->handle != INVALID_HANDLE_VALUE) {
    search->first_pending = true;
    return search;
  }
  const DWORD error = ::GetLastError();
  // A drive's root has no "." or "..": an empty one has no entry at all.
  if (error == ERROR_FILE_NOT_FOUND) return search;
  delete search;
  errno = win32::errno_of_system_error(error);
  return nullptr;
}

DirStep dir_search_next(DirSearch* search, const char** name) {
  if (search->handle == INVALID_HANDLE_VALUE) return DirStep::end;
  if (!search->first_pending) {
    if (!::FindNextFileA(search->handle, &search->found)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_NO_MORE_FILES) return DirStep::end;
      errno = win32::errno_of_system_error(error);
      return DirStep::failed;
    }
  }
  search->first_pending = false;
  *name = search->found.cFileName;
  return DirStep::entry;
}

void dir_search_close(DirSearch* search) {
  if (search == nullptr) return;
  if (search->handle != INVALID_HANDLE_VALUE) ::FindClose(search->handle);
  delete search;
}

}  // namespace platform
