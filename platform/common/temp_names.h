// Temporary names drawn at random and checked by a probe, for the plain and the
// confined temporary-name operations of both hosts.
#ifndef PLATFORM_COMMON_TEMP_NAMES_H
#define PLATFORM_COMMON_TEMP_NAMES_H

#include <cstddef>
#include <cstdint>

namespace platform::temp_names {

// Whether a file of this name exists: 0 when it does, -1 with errno set when it
// does not (ENOENT) or cannot be checked (any other error).
using Probe = int (*)(const char* name, const void* context);

// 64 random bits, drawn per thread from each host's own source.
std::uint64_t random_word();

// make_temp_name and temp_name (fs_ops.h) with `probe` telling which names
// are taken.
bool make_temp_name_by(char* template_text, Probe probe, const void* context);
const char* temp_name_by(char* buffer, Probe probe, const void* context);

}  // namespace platform::temp_names

#endif
