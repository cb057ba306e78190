// Read access to the settings kept under HKEY_LOCAL_MACHINE. On Linux they live in
// a text file in the registry-export format (see platform/config.h for where).
#ifndef PLATFORM_REGISTRY_H
#define PLATFORM_REGISTRY_H

#include <cstdint>

namespace platform {

struct RegKey;

inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;

// Opens HKEY_LOCAL_MACHINE\path (path components match without regard to case);
// null when the key does not exist.
RegKey* reg_open_local_machine(const char* path);
// Opens a subkey of an open key; null when it does not exist.
RegKey* reg_open_subkey(RegKey* key, const char* name);
// Reads a value as RegQueryValueExA does. With data null, only *size is set to the
// data's size. Otherwise *size gives the buffer's size: the data is copied and
// *size set to its size, or false is returned (nothing copied) when it does not
// fit. False when the value is missing. `type` may be null.
bool reg_query_value(RegKey* key, const char* name, void* data, std::uint32_t* size,
                     std::uint32_t* type);
void reg_close(RegKey* key);

}  // namespace platform

#endif
