// The host's file-name separators, for code that builds paths.
#ifndef PLATFORM_PATH_H
#define PLATFORM_PATH_H

namespace platform {

#if defined(_WIN32)
inline constexpr char kPathSeparator = '\\';
// Accepted in paths from settings and converted to kPathSeparator.
inline constexpr char kAltPathSeparator = '/';
#else
inline constexpr char kPathSeparator = '/';
// None: a backslash is an ordinary file-name character here.
inline constexpr char kAltPathSeparator = '\0';
#endif

}  // namespace platform

#endif
