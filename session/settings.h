// The session layer's registry settings, all under HKEY_LOCAL_MACHINE and only
// ever read: the trace switch and byte order at start-up, the console switch and
// the library directories at every session.
#ifndef SESSION_SETTINGS_H
#define SESSION_SETTINGS_H

#include <cstdint>

#include "platform/registry.h"

namespace session {

inline constexpr const char kQvmanKeyPath[] = "SOFTWARE\\Dravensys\\Quarvis\\QVMan";
inline constexpr const char kDebugValueName[] = "QVCRTDebug";
inline constexpr const char kEndiannessValueName[] = "DefaultEndianness";
// Each node's quotas (rpcserv/node_quotas.h); a missing value keeps the default.
inline constexpr const char kDescriptorQuotaValueName[] = "NodeDescriptorQuota";
inline constexpr const char kListingQuotaValueName[] = "NodeListingQuota";
inline constexpr const char kEnvironmentQuotaValueName[] = "NodeEnvironmentQuota";
inline constexpr const char kLibraryDirectoriesKeyName[] = "DLLpath";
inline constexpr const char kConsoleKeyPath[] = "SoftWare\\Tavik";
inline constexpr const char kConsoleValueName[] = "Console";

// Values "0" to "31" of the DLLpath key are looked at, in order.
inline constexpr std::uint32_t kLibraryDirectoryValues = 32;

// Reads a value of any type as a 32-bit number: up to four bytes of data give its
// low-order bytes first (a DWORD as it is, the string "1" as 49); longer data or a
// missing value fail, leaving *number alone.
bool read_setting_word(platform::RegKey* key, const char* name, std::uint32_t* number);

// cruntimeInit's settings: gCrtDebug (0 when unreadable) and gDefaultEndianness (1
// when unreadable); without the key both keep their values. The nodes' quotas,
// each its default when unreadable or without the key.
void read_start_settings();

// The console switch allows a console of the session's own: "Console" is 1 or 49.
bool console_switch_on();

// Hands the DLLpath values "0", "1", ... to DLLPath_add, in order, up to the first
// one that is missing or cannot be read. Each directory ends within its data.
void add_library_directories();

}  // namespace session

#endif
