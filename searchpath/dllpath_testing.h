// Test seams of the library search path. Not for use by the library itself.
#ifndef SEARCHPATH_DLLPATH_TESTING_H
#define SEARCHPATH_DLLPATH_TESTING_H

#include <cstddef>
#include <cstdint>

namespace searchpath::testing {

// Releases the list and its strings, back to the state at load. No lookup may be
// running.
void reset_list();

// Replaces the allocator behind DLLPath_alloc (null restores std::malloc). The
// memory it returns must be releasable with std::free.
using Allocator = void* (*)(std::size_t size);
void set_allocator(Allocator allocate);

// Lowers the largest number of directories (a capacity the list reaches by
// doubling: 10, 20, 40, ...), so that a test can fill the list; 0 restores
// kDLLPathMaxDirectories.
void set_max_directories(std::uint16_t max_directories);

// The list's fields as they stand; 0 and 0 while there is no list.
std::uint16_t capacity();
std::uint16_t count();

}  // namespace searchpath::testing

#endif
