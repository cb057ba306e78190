// The classic socket interface's named constants as Windows Sockets numbers them.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/common/socket_constant_table.h"

namespace platform {
namespace {

constexpr auto kConstants = host_socket_constants(SO_USELOOPBACK);

}  // namespace

std::int32_t socket_constant(SocketName name) { return find_socket_constant(kConstants, name); }

}  // namespace platform
