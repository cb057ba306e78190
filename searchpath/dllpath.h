// TEMPORARY: only the declaration the host I/O callbacks need; replaced by the
// search path's own header.
#ifndef SEARCHPATH_DLLPATH_H
#define SEARCHPATH_DLLPATH_H

#include <cstdint>

std::int32_t DLLPath_open(const char* name,
                          std::int32_t (*open_function)(const char* path, std::int32_t flags, std::int32_t mode),
                          std::int32_t little_endian);

#endif
