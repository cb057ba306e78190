/*
 * Looks a DSP number up in a constant table of names, then asks the platform for the host value of
 * the name found. Family, type and protocol take that path directly, while an option's level is
 * resolved to a name first, and that name picks the table for the option itself. Message flags and
 * the reverse family lookup walk their tables row by row instead, one because several bits can be
 * set at once, the other because it searches by host value. Nothing here keeps state between
 * calls, so they can come in any order.
 */
#include "rpcserv/socket_tables.h"

#include <array>

#include "platform/key_table.h"
#include "platform/sockets.h"

namespace rpcserv::sockets {
namespace {

using N = platform::SocketName;
using Row = platform::KeyValue<std::uint32_t, N>;

constexpr std::int32_t kUnknown = -1;

constexpr auto kFamilies = std::array{Row{1, N::af_unix}, Row{2, N::af_inet}};

constexpr auto kTypes = std::array{
    Row{1, N::sock_stream}, Row{2, N::sock_dgram},     Row{3, N::sock_raw},
    Row{4, N::sock_rdm},    Row{5, N::sock_seqpacket},
};

// Also the option levels other than the socket level.
constexpr auto kProtocols = std::array{
    Row{0, N::ipproto_ip},  Row{1, N::ipproto_icmp}, Row{2, N::ipproto_igmp},
    Row{6, N::ipproto_tcp}, Row{17, N::ipproto_udp}, Row{255, N::ipproto_raw},
};

// Tested separately in host_option instead of being a row of kProtocols: host_protocol reads that
// table too and would then accept 0xFFFF as a protocol.
constexpr std::uint32_t kDspSocketLevel = 0xFFFF;

// Keys are matched as whole numbers even where they look like bits, so 0x0003 finds no row.
constexpr auto kSocketOptions = std::array{
    Row{0x0001, N::so_debug},       Row{0x0002, N::so_acceptconn}, Row{0x0004, N::so_reuseaddr},
    Row{0x0008, N::so_keepalive},   Row{0x0010, N::so_dontroute},  Row{0x0020, N::so_broadcast},
    Row{0x0040, N::so_useloopback}, Row{0x0080, N::so_linger},     Row{0x0100, N::so_oobinline},
    Row{0x1001, N::so_sndbuf},      Row{0x1002, N::so_rcvbuf},     Row{0x1003, N::so_sndlowat},
    Row{0x1004, N::so_rcvlowat},    Row{0x1005, N::so_sndtimeo},   Row{0x1006, N::so_rcvtimeo},
    Row{0x1007, N::so_error},       Row{0x1008, N::so_type},
};

// The DSP's numbers for these differ from the host's.
constexpr auto kIpOptions = std::array{
    Row{1, N::ip_options},
    Row{3, N::ip_tos},
    Row{4, N::ip_ttl},
    Row{9, N::ip_multicast_if},
    Row{10, N::ip_multicast_ttl},
    Row{11, N::ip_multicast_loop},
    Row{12, N::ip_add_membership},
    Row{13, N::ip_drop_membership},
};

constexpr auto kTcpOptions = std::array{Row{1, N::tcp_nodelay}};

// Each DSP flag bit is its own table key.
constexpr auto kMessageFlags = std::array{
    Row{0x1, N::msg_oob},
    Row{0x2, N::msg_peek},
    Row{0x4, N::msg_dontroute},
};

// A row added out of order or with a repeated key stops the build, so a DSP number has at most one
// name per table.
static_assert(platform::keys_strictly_ascending(kFamilies));
static_assert(platform::keys_strictly_ascending(kTypes));
static_assert(platform::keys_strictly_ascending(kProtocols));
static_assert(platform::keys_strictly_ascending(kSocketOptions));
static_assert(platform::keys_strictly_ascending(kIpOptions));
static_assert(platform::keys_strictly_ascending(kTcpOptions));
static_assert(platform::keys_strictly_ascending(kMessageFlags));

template <std::size_t Size>
const N* find_name(const std::array<Row, Size>& table, std::uint32_t dsp) {
  return platform::find_value(table, dsp);
}

template <std::size_t Size>
std::int32_t host_value(const std::array<Row, Size>& table, std::uint32_t dsp) {
  const N* name = find_name(table, dsp);
  return name != nullptr ? platform::socket_constant(*name) : kUnknown;
}

// The option name's table by the level's name.
std::int32_t host_option_name(const N* level, std::uint32_t dsp_name) {
  if (level == nullptr) return kUnknown;
  // clang-format off
  switch (*level) {
    case N::sol_socket:  return host_value(kSocketOptions, dsp_name);
    case N::ipproto_ip:  return host_value(kIpOptions, dsp_name);
    case N::ipproto_tcp: return host_value(kTcpOptions, dsp_name);
    // A level can be known and still have no option table: 17 keeps its host level, but its option
    // name becomes -1.
    default:             return kUnknown;
  }
  // clang-format on
}

}  // namespace

std::int32_t host_family(std::uint32_t dsp_family) { return host_value(kFamilies, dsp_family); }
std::int32_t host_type(std::uint32_t dsp_type) { return host_value(kTypes, dsp_type); }
std::int32_t host_protocol(std::uint32_t dsp_protocol) {
  return host_value(kProtocols, dsp_protocol);
}

HostOption host_option(std::uint32_t dsp_level, std::uint32_t dsp_name) {
  // Gives the socket level an address, so both branches below yield a pointer and null is left to
  // mean an unknown level.
  static constexpr N kSocketLevel = N::sol_socket;
  const N* level = dsp_level == kDspSocketLevel ? &kSocketLevel : find_name(kProtocols, dsp_level);
  return HostOption{level != nullptr ? platform::socket_constant(*level) : kUnknown,
                    host_option_name(level, dsp_name)};
}

std::int32_t host_message_flags(std::uint32_t dsp_flags) {
  std::int32_t flags = 0;
  for (const Row& bit : kMessageFlags) {
    const std::int32_t host = platform::socket_constant(bit.value);
    // A host value of -1 would set every bit if merged, so only positive ones count. For 0x5 the
    // result combines msg_oob and msg_dontroute.
    if ((dsp_flags & bit.key) != 0 && host > 0) flags |= host;
  }
  return flags;
}

std::uint32_t dsp_family(std::int32_t host_family) {
  for (const Row& row : kFamilies) {
    if (platform::socket_constant(row.value) == host_family) return row.key;
  }
  // A negative host value wraps here: -1 comes back as 0xFFFFFFFF.
  return static_cast<std::uint32_t>(host_family);
}

}  // namespace rpcserv::sockets
