// Where the debugger output goes when no sink is set: one call per piece, so
// that lines of different threads do not interleave within a line.
#ifndef PLATFORM_COMMON_DEBUG_OUTPUT_OS_H
#define PLATFORM_COMMON_DEBUG_OUTPUT_OS_H

#include <cstddef>

namespace platform::debug_output_os {

void write_to_host(const char* text, std::size_t length);

}  // namespace platform::debug_output_os

#endif
