// Start and clean-up of the host's socket layer, around the library's lifetime.
// Windows needs them (WSAStartup asking for 2.2, WSACleanup); on Linux sockets
// need no start, so both succeed without doing anything.
#ifndef PLATFORM_SOCKET_LAYER_H
#define PLATFORM_SOCKET_LAYER_H

#include <cstdint>

namespace platform {

// True when the socket layer is ready for the socket services.
bool socket_layer_start();

// 0 on success, -1 on failure.
std::int32_t socket_layer_cleanup();

}  // namespace platform

#endif
