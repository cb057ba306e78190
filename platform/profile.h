#ifndef PLATFORM_PROFILE_H
#define PLATFORM_PROFILE_H

#include <cstdint>

namespace platform {

// The integer value of `key` in `section` of the profile (INI) file `file_name`,
// a bare name looked up in the library's configuration directory. Sections and
// keys match without regard to case. `default_value` when the file, the section
// or the key is missing; a value that does not start with a number reads as 0.
std::int32_t profile_get_int(const char* file_name, const char* section, const char* key,
                             std::int32_t default_value);

}  // namespace platform

#endif
