// A host's table of named socket constants and its look-up. Include it after the
// host's own socket headers: the shared rows name the host macros that hold the
// values, so the table takes the values of the host that includes it.
#ifndef PLATFORM_COMMON_SOCKET_CONSTANT_TABLE_H
#define PLATFORM_COMMON_SOCKET_CONSTANT_TABLE_H

#include <array>
#include <cstdint>

#include "platform/common/socket_constant_rows.h"
#include "platform/key_table.h"
#include "platform/sockets.h"

namespace platform {

// A name the host has no value for: the call that is given it fails with the
// host's own error.
inline constexpr std::int32_t kMissingSocketConstant = -1;

// `use_loopback` is the host's SO_USELOOPBACK, or kMissingSocketConstant.
constexpr auto host_socket_constants(std::int32_t use_loopback) {
  using N = SocketName;
  using Row = KeyValue<SocketName, std::int32_t>;
#define PLATFORM_SOCKET_ROW(name, value) Row{N::name, value},
  return sort_by_key(std::array{
      PLATFORM_SHARED_SOCKET_CONSTANTS(PLATFORM_SOCKET_ROW)
      Row{N::so_useloopback, use_loopback},
  });
#undef PLATFORM_SOCKET_ROW
}

static_assert(keys_strictly_ascending(host_socket_constants(kMissingSocketConstant)));
static_assert(host_socket_constants(kMissingSocketConstant).size() ==
                  static_cast<std::size_t>(SocketName::msg_dontroute) + 1,
              "one row for every name");

template <class Table>
constexpr std::int32_t find_socket_constant(const Table& table, SocketName name) {
  const std::int32_t* value = find_value(table, name);
  return value != nullptr ? *value : kMissingSocketConstant;
}

}  // namespace platform

#endif
