// Helpers shared by the Windows forms of platform/ only.
#ifndef PLATFORM_WIN32_WIN32_COMMON_H
#define PLATFORM_WIN32_WIN32_COMMON_H

#include <climits>
#include <cstdint>

#include <windows.h>

namespace platform::win32 {

// A transfer count as one C-library or socket call takes it: results must fit
// 32 bits.
inline unsigned int bounded_count(std::uint32_t count) {
  return count > static_cast<std::uint32_t>(INT_MAX) ? static_cast<unsigned int>(INT_MAX) : count;
}

// The 32-bit handle values that cross the interfaces: Windows handles carry
// only 32 significant bits and are sign-extended (INVALID_HANDLE_VALUE is -1).
inline HANDLE handle_of(std::int32_t value) {
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(value));
}
inline std::int32_t value_of(HANDLE handle) {
  return static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(handle));
}

// errno for a Windows system error, as the C library maps the codes of the
// calls it makes itself.
int errno_of_system_error(DWORD error);

}  // namespace platform::win32

#endif
