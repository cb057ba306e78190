// Error values on Windows. The C library's errno already uses the numbering the
// request service is written against, and the socket layer's codes are the
// socket codes themselves, so both pass unchanged; only values outside the
// classic range (the POSIX supplement some headers define) become EINVAL, as
// the C library does for system errors it does not know.
//
// "The system error code" the C library records beside errno (_doserrno) is a
// Windows system error, not an errno value: read through the error table it
// would give a missing directory as 3 (ESRCH) and a sharing violation as 32
// (EPIPE). The services that name that source therefore get errno, the C
// library's own mapping of the code, as on Linux.
#include "platform/errors.h"

#include <winsock2.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "platform/key_table.h"
#include "platform/win32/win32_common.h"

namespace platform {
namespace {

constexpr std::int32_t kLastClassicValue = 42;
constexpr std::int32_t kFirstSocketCode = 10000;

using Row = KeyValue<DWORD, int>;

// Windows system errors of calls the C library does not make for us (the
// directory search, the console and handle calls), mapped as its own
// _dosmaperr maps them.
constexpr auto kSystemErrors = sort_by_key(std::array{
    Row{ERROR_FILE_NOT_FOUND, ENOENT},
    Row{ERROR_PATH_NOT_FOUND, ENOENT},
    Row{ERROR_INVALID_DRIVE, ENOENT},
    Row{ERROR_NO_MORE_FILES, ENOENT},
    Row{ERROR_BAD_NETPATH, ENOENT},
    Row{ERROR_BAD_NET_NAME, ENOENT},
    Row{ERROR_BAD_PATHNAME, ENOENT},
    Row{ERROR_FILENAME_EXCED_RANGE, ENOENT},
    Row{ERROR_DIRECTORY, ENOTDIR},
    Row{ERROR_TOO_MANY_OPEN_FILES, EMFILE},
    Row{ERROR_ACCESS_DENIED, EACCES},
    Row{ERROR_SHARING_VIOLATION, EACCES},
    Row{ERROR_LOCK_VIOLATION, EACCES},
    Row{ERROR_CURRENT_DIRECTORY, EACCES},
    Row{ERROR_NETWORK_ACCESS_DENIED, EACCES},
    Row{ERROR_INVALID_HANDLE, EBADF},
    Row{ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
    Row{ERROR_OUTOFMEMORY, ENOMEM},
    Row{ERROR_NOT_SAME_DEVICE, EXDEV},
    Row{ERROR_FILE_EXISTS, EEXIST},
    Row{ERROR_ALREADY_EXISTS, EEXIST},
    Row{ERROR_BROKEN_PIPE, EPIPE},
    Row{ERROR_NO_DATA, EPIPE},
    Row{ERROR_DISK_FULL, ENOSPC},
    Row{ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
    Row{ERROR_NEGATIVE_SEEK, EINVAL},
});
static_assert(keys_strictly_ascending(kSystemErrors));

std::int32_t classic_or_einval(int value) {
  return value >= 0 && value <= kLastClassicValue ? value : host_errno::kEINVAL;
}

}  // namespace

namespace win32 {

int errno_of_system_error(DWORD error) {
  if (const int* value = find_value(kSystemErrors, error)) return *value;
  return EINVAL;
}

}  // namespace win32

std::int32_t last_errno() { return classic_or_einval(errno); }

std::int32_t last_system_error() { return classic_or_einval(errno); }

std::int32_t last_socket_error() { return ::WSAGetLastError(); }

std::int32_t socket_error_code(int native) { return native; }

// Windows' look-ups report socket codes already.
std::int32_t resolver_error_to_socket_code(int resolver_error) { return resolver_error; }

void set_errno(std::int32_t value) {
  if (value >= kFirstSocketCode) {
    ::WSASetLastError(value);
    errno = EINVAL;
  } else {
    errno = classic_or_einval(value);
  }
}

}  // namespace platform
