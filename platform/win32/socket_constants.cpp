// The classic socket interface's named constants as Windows Sockets numbers them.
#include "platform/sockets.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <array>

#include "platform/common/socket_constant_rows.h"
#include "platform/key_table.h"

namespace platform {
namespace {

using N = SocketName;
using Row = KeyValue<SocketName, std::int32_t>;

constexpr std::int32_t kMissing = -1;

#define PLATFORM_SOCKET_ROW(name, value) Row{N::name, value},
constexpr auto kConstants = sort_by_key(std::array{
    PLATFORM_SHARED_SOCKET_CONSTANTS(PLATFORM_SOCKET_ROW)
    Row{N::so_useloopback, SO_USELOOPBACK},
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
