// The C library's descriptor operations as DSP programs get them. Descriptors are
// issued by file_open and recorded in the descriptor table (platform/
// descriptor_table.h); every other operation refuses a number that was not issued
// as a file, as the C library refuses an invalid descriptor: -1 with errno EBADF
// (file_isatty: 0). Failures set errno like the C library.
#ifndef PLATFORM_FILE_H
#define PLATFORM_FILE_H

#include <cstdint>

#include "platform/descriptor_table.h"
#include "platform/host_stat.h"

namespace platform {

// Host open flags (the classic C library's values).
namespace host_open {
inline constexpr std::int32_t kReadOnly = 0x0;
inline constexpr std::int32_t kWriteOnly = 0x1;
inline constexpr std::int32_t kReadWrite = 0x2;
inline constexpr std::int32_t kAccessMask = 0x3;
inline constexpr std::int32_t kAppend = 0x8;
inline constexpr std::int32_t kCreate = 0x100;
inline constexpr std::int32_t kTruncate = 0x200;
inline constexpr std::int32_t kExclusive = 0x400;    // only together with kCreate
inline constexpr std::int32_t kUntranslated = 0x8000;  // binary data; no effect here
}  // namespace host_open

// Opens `path` close-on-exec, so that DSP programs' files never reach child
// processes, and without making a terminal the controlling one. Other bits of
// `host_flags` are ignored; access mode 3 is refused with EINVAL. `mode` is the
// permission mode of a created file. Returns the issued descriptor (text mode
// unless kUntranslated is given) or -1. Opening a FIFO waits (for the other
// side) only within the thread's wait limits: -1 with EINTR when they end it.
std::int32_t file_open(const char* path, std::int32_t host_flags, std::int32_t mode);

std::int32_t file_close(std::int32_t fd);
// Closes every file that `owner` owns (descriptor_set_owner); how many.
std::int32_t file_close_owned(std::int32_t owner);

// One read or write of at most `count` bytes (counts above 2^31 - 1 are lowered to
// it). Bytes transferred, 0 at end of file, or -1. On a descriptor that may wait
// (file_may_wait) the wait is held to the thread's wait limits
// (platform/wait_limits.h): -1 with EINTR when they cut it short; a write then
// reports what went out before.
std::int32_t file_read(std::int32_t fd, void* buffer, std::uint32_t count);
std::int32_t file_write(std::int32_t fd, const void* buffer, std::uint32_t count);

// True when `fd` is an issued file on which a read or write can wait for another
// party (a FIFO, a pipe, a terminal, another device), false for regular files,
// directories and numbers not issued.
bool file_may_wait(std::int32_t fd);
// `origin` 0 start, 1 current position, 2 end; anything else gives EINVAL. A new
// position beyond 2^31 - 1 cannot be reported: the position is left where it was
// and the result is -1 with EINVAL.
std::int32_t file_lseek(std::int32_t fd, std::int32_t offset, std::int32_t origin);

// Non-zero for a terminal; 0 otherwise and for a descriptor that was not issued.
std::int32_t file_isatty(std::int32_t fd);

// Status in the classic st_mode encoding (see host_stat.h); 0 or -1.
std::int32_t file_fstat(std::int32_t fd, HostStat* stat);
std::int32_t file_stat(const char* path, HostStat* stat);

// Switches the descriptor to untranslated mode; returns its previous mode
// (kTextMode or kUntranslatedMode) or -1 with EBADF.
std::int32_t file_set_untranslated(std::int32_t fd);

}  // namespace platform

#endif
