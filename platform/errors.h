// Error values of the calling thread, in the numbering the request service is
// written against: the classic C-library numbering (1..34 as everywhere, then
// EDEADLK 36, ENAMETOOLONG 38, ENOLCK 39, ENOSYS 40, ENOTEMPTY 41, EILSEQ 42)
// and the socket codes from 10004 up. Each platform converts its native values
// here, once, so that nothing above this layer knows the OS numbering.
#ifndef PLATFORM_ERRORS_H
#define PLATFORM_ERRORS_H

#include <cstdint>

namespace platform {

// The C library's error number of this thread.
std::int32_t last_errno();
// The system error code recorded beside errno (POSIX has none: errno stands in).
std::int32_t last_system_error();
// The socket layer's last error of this thread, as a socket code (10035, ...).
std::int32_t last_socket_error();
// A socket error in the host's own numbering (an errno value on Linux, a
// Winsock code on Windows), as found in SO_ERROR, as a socket code.
std::int32_t socket_error_code(int native);
// The resolver's last error, as a socket code (11001 .. 11004), for lookups.
std::int32_t resolver_error_to_socket_code(int resolver_error);
// Sets this thread's errno from a value in the numbering above.
void set_errno(std::int32_t value);

// Host error numbers used by name in the library.
namespace host_errno {
inline constexpr std::int32_t kENOENT = 2;
inline constexpr std::int32_t kEBADF = 9;
inline constexpr std::int32_t kENOMEM = 12;
inline constexpr std::int32_t kEACCES = 13;
inline constexpr std::int32_t kEFAULT = 14;
inline constexpr std::int32_t kEEXIST = 17;
inline constexpr std::int32_t kEINVAL = 22;
inline constexpr std::int32_t kEMFILE = 24;
inline constexpr std::int32_t kERANGE = 34;
inline constexpr std::int32_t kENAMETOOLONG = 38;
inline constexpr std::int32_t kENOSYS = 40;
}  // namespace host_errno

}  // namespace platform

#endif
