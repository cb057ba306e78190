// OS reads and writes on the handles a host program gives a session (its standard
// input, output and error) or on the session's own console. These are the host's
// descriptors, not ones issued to DSP programs, so they bypass the descriptor
// table; only the session layer reaches them, never a number from a DSP program.
#ifndef PLATFORM_HANDLE_IO_H
#define PLATFORM_HANDLE_IO_H

#include <cstdint>

#include "platform/event.h"

namespace platform {

inline constexpr std::int32_t kReadFailed = -1;
inline constexpr std::int32_t kReadCancelled = -2;

// One read of up to `count` bytes from `handle` (on a terminal, one typed line).
// Waits until the handle delivers input, reaches its end, or `cancel` (an event,
// or kInvalidEvent for none) is signalled. Bytes read, 0 at end of input,
// kReadCancelled when `cancel` is signalled (before or during the wait), or
// kReadFailed. Sets no error variable that callers rely on.
std::int32_t console_read(std::int32_t handle, void* buffer, std::uint32_t count, EventHandle cancel);

// One write of `count` bytes to `handle`. Bytes written or -1.
std::int32_t handle_write(std::int32_t handle, const void* buffer, std::uint32_t count);

}  // namespace platform

#endif
