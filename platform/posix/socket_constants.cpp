// The classic socket interface's named constants as Linux numbers them.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "platform/common/socket_constant_table.h"

namespace platform {
namespace {

// Linux has no SO_USELOOPBACK.
constexpr auto kConstants = host_socket_constants(kMissingSocketConstant);

}  // namespace

std::int32_t socket_constant(SocketName name) { return find_socket_constant(kConstants, name); }

}  // namespace platform
