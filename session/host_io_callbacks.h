// The eleven host I/O callbacks that cruntimeInit hands to the message server, in
// the order of the CrtCallbacks table. They run on the server threads, with host
// addresses and host-order numbers. Results follow the C library: -1 (or 0 at end
// of input) with errno set.
//
// A handle is either a console pseudo-handle (session/console_handles.h), served
// from its session's host handles, or a descriptor; a descriptor that was not
// issued to a DSP program is refused as an invalid one (-1, EBADF; isatty 0).
#ifndef SESSION_HOST_IO_CALLBACKS_H
#define SESSION_HOST_IO_CALLBACKS_H

#include <cstdint>

#include "platform/host_stat.h"
#include "rpcserv/callbacks.h"

extern "C" {
std::int32_t OpenFunc(const char* PathName, std::int32_t Flags, std::int32_t Mode);
std::int32_t OpenDLLFunc(const char* FileName);
std::int32_t CloseFunc(std::uint32_t Handle);
std::int32_t ReadFunc(std::uint32_t Handle, void* Buffer, std::uint32_t Count);
std::int32_t WriteFunc(std::uint32_t Handle, const void* Buffer, std::uint32_t Count);
std::int32_t LseekFunc(std::uint32_t Handle, std::int32_t Offset, std::int32_t Origin);
std::int32_t IsattyFunc(std::uint32_t Handle);
std::int32_t FstatFunc(std::uint32_t Handle, platform::HostStat* pStat);
std::int32_t FcntlFunc(std::uint32_t Handle, std::int32_t Command, std::int32_t Flags);
std::int32_t StatFunc(const char* FileName, platform::HostStat* pStat);
std::int32_t ExitCodeFunc(std::int32_t NodeID, std::int32_t ExitCode);
}

namespace session {

// FcntlFunc's one command: switch to untranslated mode.
inline constexpr std::int32_t kFcntlSetUntranslated = 0x8000;

// The console status a pseudo-handle reports.
inline constexpr std::uint32_t kConsoleStatMode = 0x2000;  // character device, no permissions
inline constexpr std::int64_t kConsoleStatSize = 512;

// The callbacks as a table, in table order.
CrtCallbacks host_io_callbacks();

}  // namespace session

#endif
