// The text of a profile (INI) file, read as the Windows profile calls read it.
// Pure: bytes in, a value out, so that it can be tested and fuzzed without files.
#ifndef PLATFORM_POSIX_PROFILE_PARSER_H
#define PLATFORM_POSIX_PROFILE_PARSER_H

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::profile_file {

// The integer value of `key` in `section` of a profile file's bytes (UTF-8, with
// or without its mark, or UTF-16LE with its mark). Sections and keys match
// without regard to case, the first matching entry wins. nullopt where the
// caller's default applies: text that cannot be decoded, no such entry, or an
// entry with nothing after '='.
std::optional<std::int32_t> find_int(std::string_view file_bytes, std::string_view section,
                                     std::string_view key);

}  // namespace platform::profile_file

#endif
