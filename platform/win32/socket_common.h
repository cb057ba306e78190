// Helpers shared by the socket operations of platform/win32 only.
#ifndef PLATFORM_WIN32_SOCKET_COMMON_H
#define PLATFORM_WIN32_SOCKET_COMMON_H

#include <winsock2.h>

#include <cstdint>

namespace platform::win32 {

// A socket handle as the interfaces carry it: its 32 significant bits.
inline SOCKET socket_of(std::int32_t fd) { return static_cast<SOCKET>(static_cast<std::uint32_t>(fd)); }

// Records a socket the system just gave out as an issued socket, not inherited
// by child processes; closes it and fails with WSAEMFILE when it cannot be
// recorded (or its handle does not fit 32 bits).
std::int32_t issue_socket(SOCKET socket);

// A blocking call that a close cut short (its I/O cancelled) reports what
// Windows Sockets report for a cancelled blocking call, WSAEINTR, rather than
// the system's "operation aborted", which is no socket code. `result` is the
// call's; a failure is any negative one.
template <class Result>
Result interrupted_if_cancelled(Result result) {
  if (result < 0 && ::WSAGetLastError() == WSA_OPERATION_ABORTED) ::WSASetLastError(WSAEINTR);
  return result;
}

// Fails the calling operation with `code`: -1.
inline std::int32_t refuse(int code) {
  ::WSASetLastError(code);
  return -1;
}

}  // namespace platform::win32

#endif
