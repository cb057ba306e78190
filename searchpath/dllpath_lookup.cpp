// Joining candidate paths and looking a library file up along the search path.
#include <cstdarg>
#include <cstring>

#include "platform/path.h"
#include "searchpath/dllpath.h"
#include "searchpath/dllpath_list.h"

namespace searchpath {
namespace {

constexpr std::size_t kUnbounded = static_cast<std::size_t>(-1);

// Where the host has a second separator, it ends a component just as well.
bool is_separator(char c) {
  return c == platform::kPathSeparator ||
         (platform::kAltPathSeparator != '\0' && c == platform::kAltPathSeparator);
}

// Appends the null-terminated list of components within `size` bytes. False, with
// the buffer's string as it was, when the result would not fit.
bool append_components(char* buffer, std::size_t size, va_list components) {
  std::size_t length;
  if (size == kUnbounded) {
    length = std::strlen(buffer);
  } else {
    const void* end = std::memchr(buffer, '\0', size);
    if (end == nullptr) return false;
    length = static_cast<std::size_t>(static_cast<const char*>(end) - buffer);
  }
  const std::size_t original_length = length;
  for (const char* component = va_arg(components, const char*); component != nullptr;
       component = va_arg(components, const char*)) {
    const bool separator =
        length > 0 && !is_separator(buffer[length - 1]) && !is_separator(component[0]);
    const std::size_t component_length = std::strlen(component);
    // Room left for characters: size - length - 1 (the terminating zero).
    if (size != kUnbounded && component_length + separator >= size - length) {
      buffer[original_length] = '\0';
      return false;
    }
    if (separator) buffer[length++] = platform::kPathSeparator;
    std::memcpy(buffer + length, component, component_length);
    length += component_length;
  }
  buffer[length] = '\0';
  return true;
}

// A candidate that was not built (too long for the buffer) is skipped.
std::int32_t open_candidate(DLLPathOpenFunction open_function, const char* candidate) {
  return candidate == nullptr ? -1 : open_function(candidate, kDLLPathOpenFlags, 0);
}

}  // namespace
}  // namespace searchpath

char* DLLPath_join(char* buffer, ...) {
  if (buffer == nullptr) return nullptr;
  va_list components;
  va_start(components, buffer);
  searchpath::append_components(buffer, searchpath::kUnbounded, components);
  va_end(components);
  return buffer;
}

char* DLLPath_join_bounded(char* buffer, std::size_t buffer_size, ...) {
  if (buffer == nullptr || buffer_size == 0) return nullptr;
  va_list components;
  va_start(components, buffer_size);
  const bool fits = searchpath::append_components(buffer, buffer_size, components);
  va_end(components);
  return fits ? buffer : nullptr;
}

std::int32_t DLLPath_open(const char* name, DLLPathOpenFunction open_function,
                          std::int32_t little_endian) {
  if (name == nullptr || open_function == nullptr) return -1;
  std::int32_t handle = open_function(name, kDLLPathOpenFlags, 0);
  // An empty name joined to a directory would name the directory itself.
  if (handle != -1 || name[0] == '\0') return handle;

  const searchpath::DirectorySnapshot directories;
  const char* byte_order = little_endian != 0 ? "el" : "eb";
  char buffer[kDLLPathBufferSize];
  for (std::size_t i = 0; i < directories.size(); ++i) {
    buffer[0] = '\0';
    handle = searchpath::open_candidate(
        open_function, DLLPath_join_bounded(buffer, sizeof buffer, directories[i], name, nullptr));
    if (handle != -1) return handle;
    buffer[0] = '\0';
    handle = searchpath::open_candidate(
        open_function,
        DLLPath_join_bounded(buffer, sizeof buffer, directories[i], byte_order, name, nullptr));
    if (handle != -1) return handle;
  }
  return -1;
}
