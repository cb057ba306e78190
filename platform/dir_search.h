// Listing a host directory by its path, one entry name at a time, in the order
// the host reports them ("." and ".." included where it reports them).
#ifndef PLATFORM_DIR_SEARCH_H
#define PLATFORM_DIR_SEARCH_H

#include <cstddef>

namespace platform {

// The longest path a listing can be started with, its zero included.
inline constexpr std::size_t kDirSearchPathMax = 4096;

// An open listing; only this interface looks inside.
struct DirSearch;

enum class DirStep {
  entry,   // a name was found
  end,     // no more entries
  failed,  // the host could not read on
};

// Starts listing the directory `path`; null when it cannot be listed (missing,
// not a directory, no access, out of descriptors).
DirSearch* dir_search_open(const char* path);

// The next entry. On `entry`, `*name` is its zero-terminated name, valid until
// the next step or the close of `search`.
DirStep dir_search_next(DirSearch* search, const char** name);

// Ends the listing; null is nothing to close.
void dir_search_close(DirSearch* search);

}  // namespace platform

#endif
