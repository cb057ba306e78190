// The library search path: one process-wide list of host directories in which the
// library files of DSP programs are looked for, and the lookup itself. A name is
// tried as given, then in every directory newest first, each plainly and then in
// its byte-order subdirectory ("el" little-endian, "eb" big-endian).
//
// Safe to call from any thread: additions (host program's thread) and lookups
// (server threads) take one lock around the list, never around an open attempt.
#ifndef SEARCHPATH_DLLPATH_H
#define SEARCHPATH_DLLPATH_H

#include <cstddef>
#include <cstdint>

// The host open operation used for every attempt: a handle, or -1.
using DLLPathOpenFunction = std::int32_t (*)(const char* path, std::int32_t flags,
                                             std::int32_t mode);

// Room for a candidate path: 1023 characters and the terminating zero.
inline constexpr std::size_t kDLLPathBufferSize = 1024;
// Binary mode, read-only, no creation; the mode argument is then unused (0).
inline constexpr std::int32_t kDLLPathOpenFlags = 0x8000;

// Adds a copy of `directory` as the newest entry. Null or empty is ignored. A
// directory already in the list is moved to the newest place instead of being
// stored again. When the list holds its largest number of directories
// (kDLLPathMaxDirectories) a new one is refused with a diagnostic line.
void DLLPath_add(const char* directory);

// The handle of the first candidate that opens, or -1 (the host's error variables
// as the last attempt left them). -1 without any attempt when `name` or
// `open_function` is null. A candidate longer than the buffer is never built.
std::int32_t DLLPath_open(const char* name, DLLPathOpenFunction open_function,
                          std::int32_t little_endian);

// Appends the components (a null-terminated list of strings) to the string in
// `buffer`, putting the host separator between two components only where neither
// side has one. Returns `buffer`. The caller must have room for the result.
char* DLLPath_join(char* buffer, ...);

// The same within `buffer_size` bytes (terminating zero included). Returns null,
// with the buffer's string as it was, when the result would not fit.
char* DLLPath_join_bounded(char* buffer, std::size_t buffer_size, ...);

// Checked allocation for the list: never returns null for a non-zero size. Out of
// memory writes "out of space" to standard error and ends the process with -1.
void* DLLPath_alloc(std::size_t size);

// The list's capacity starts at 10 and doubles while it fits its 16-bit field.
inline constexpr std::uint16_t kDLLPathInitialCapacity = 10;
inline constexpr std::uint16_t kDLLPathMaxDirectories = kDLLPathInitialCapacity << 12;
static_assert(kDLLPathMaxDirectories * 2 > 0xFFFF, "one more doubling would overflow 16 bits");

#endif
