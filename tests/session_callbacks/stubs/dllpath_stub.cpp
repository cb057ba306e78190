// Stand-in for the library search while searchpath/ has no sources: a search
// path without directories, which tries the name as given only.
#include "searchpath/dllpath.h"

std::int32_t DLLPath_open(const char* name,
                          std::int32_t (*open_function)(const char* path, std::int32_t flags, std::int32_t mode),
                          std::int32_t) {
  return open_function(name, 0x8000, 0);
}
