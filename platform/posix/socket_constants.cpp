// The classic socket interface's named constants as Linux numbers them, and the
// socket layer's start and clean-up, which Linux does not need.
#include "platform/sockets.h"

#include <array>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "platform/common/socket_constant_rows.h"
#include "platform/key_table.h"

namespace platform {
namespace {

using N = SocketName;
using Row = KeyValue<SocketName, std::int32_t>;

// Linux has no SO_USELOOPBACK: -1 makes the call fail with the kernel's error.
constexpr std::int32_t kMissing = -1;

#define PLATFORM_SOCKET_ROW(name, value) Row{N::name, value},
constexpr auto kConstants = sort_by_key(std::array{
    PLATFORM_SHARED_SOCKET_CONSTANTS(PLATFORM_SOCKET_ROW)
    Row{N::so_useloopback, kMissing},
});
#undef PLATFORM_SOCKET_ROW
static_assert(keys_strictly_ascending(kConstants));
static_assert(kConstants.size() == static_cast<std::size_t>(N::msg_dontroute) + 1,
              "one row for every name");

}  // namespace

std::int32_t socket_constant(SocketName name) {
  const std::int32_t* value = find_value(kConstants, name);
  return value != nullptr ? *value : kMissing;
}

}  // namespace platform
