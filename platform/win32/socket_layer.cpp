// Windows Sockets 2: started once with version 2.2 for the library's lifetime.
#include "platform/socket_layer.h"

#include <winsock2.h>

namespace platform {

bool socket_layer_start() {
  WSADATA data{};
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  if (data.wVersion != MAKEWORD(2, 2)) {
    ::WSACleanup();
    return false;
  }
  return true;
}

std::int32_t socket_layer_cleanup() { return ::WSACleanup() == 0 ? 0 : -1; }

}  // namespace platform
