/*
 * Lists a directory one entry at a time: either open function wraps a POSIX stream in a heap
 * object, which the caller steps until end or failure and then closes.
 */
#include "platform/dir_search.h"

#include <dirent.h>

#include <cerrno>
#include <new>

#include <unistd.h>

#include "platform/posix/io_common.h"

namespace platform {

struct DirSearch {
  DIR* stream;
};

DirSearch* dir_search_open(const char* path) {
  DIR* stream = ::opendir(path);
  if (stream == nullptr) return nullptr;
  auto* search = new (std::nothrow) DirSearch{stream};
  if (search == nullptr) ::closedir(stream);
  return search;
}

// Takes over fd even on failure: it is closed here, or later together with the search.
DirSearch* posix::dir_search_from_descriptor(int fd) {
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    // close may overwrite the errno that fdopendir set.
    const int error = errno;
    ::close(fd);
    errno = error;
    return nullptr;
  }
  auto* search = new (std::nothrow) DirSearch{stream};
  if (search == nullptr) {
    ::closedir(stream);
    errno = ENOMEM;
  }
  return search;
}

// The name points into the stream's storage, so copy it before the next step or the close.
DirStep dir_search_next(DirSearch* search, const char** name) {
  // readdir tells the end from a failure only by errno.
  errno = 0;
  const dirent* entry = ::readdir(search->stream);
  if (entry == nullptr) return errno == 0 ? DirStep::end : DirStep::failed;
  *name = entry->d_name;
  return DirStep::entry;
}

void dir_search_close(DirSearch* search) {
  if (search == nullptr) return;
  ::closedir(search->stream);
  delete search;
}

}  // namespace platform
