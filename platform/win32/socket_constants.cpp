// The classic socket interface's named constants as Windows Sockets numbers them.
#include "platform/sockets.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <array>

#include "platform/key_table.h"

namespace platform {
namespace {

using N = SocketName;
using Row = KeyValue<SocketName, std::int32_t>;

constexpr std::int32_t kMissing = -1;

constexpr auto kConstants = sort_by_key(std::array{
    Row{N::af_unix, AF_UNIX},
    Row{N::af_inet, AF_INET},
    Row{N::sock_stream, SOCK_STREAM},
    Row{N::sock_dgram, SOCK_DGRAM},
    Row{N::sock_raw, SOCK_RAW},
    Row{N::sock_rdm, SOCK_RDM},
    Row{N::sock_seqpacket, SOCK_SEQPACKET},
    Row{N::ipproto_ip, IPPROTO_IP},
    Row{N::ipproto_icmp, IPPROTO_ICMP},
    Row{N::ipproto_igmp, IPPROTO_IGMP},
    Row{N::ipproto_tcp, IPPROTO_TCP},
    Row{N::ipproto_udp, IPPROTO_UDP},
    Row{N::ipproto_raw, IPPROTO_RAW},
    Row{N::sol_socket, SOL_SOCKET},
    Row{N::so_debug, SO_DEBUG},
    Row{N::so_acceptconn, SO_ACCEPTCONN},
    Row{N::so_reuseaddr, SO_REUSEADDR},
    Row{N::so_keepalive, SO_KEEPALIVE},
    Row{N::so_dontroute, SO_DONTROUTE},
    Row{N::so_broadcast, SO_BROADCAST},
    Row{N::so_useloopback, SO_USELOOPBACK},
    Row{N::so_linger, SO_LINGER},
    Row{N::so_oobinline, SO_OOBINLINE},
    Row{N::so_sndbuf, SO_SNDBUF},
    Row{N::so_rcvbuf, SO_RCVBUF},
    Row{N::so_sndlowat, SO_SNDLOWAT},
    Row{N::so_rcvlowat, SO_RCVLOWAT},
    Row{N::so_sndtimeo, SO_SNDTIMEO},
    Row{N::so_rcvtimeo, SO_RCVTIMEO},
    Row{N::so_error, SO_ERROR},
    Row{N::so_type, SO_TYPE},
    Row{N::ip_options, IP_OPTIONS},
    Row{N::ip_tos, IP_TOS},
    Row{N::ip_ttl, IP_TTL},
    Row{N::ip_multicast_if, IP_MULTICAST_IF},
    Row{N::ip_multicast_ttl, IP_MULTICAST_TTL},
    Row{N::ip_multicast_loop, IP_MULTICAST_LOOP},
    Row{N::ip_add_membership, IP_ADD_MEMBERSHIP},
    Row{N::ip_drop_membership, IP_DROP_MEMBERSHIP},
    Row{N::tcp_nodelay, TCP_NODELAY},
    Row{N::msg_oob, MSG_OOB},
    Row{N::msg_peek, MSG_PEEK},
    Row{N::msg_dontroute, MSG_DONTROUTE},
});
static_assert(keys_strictly_ascending(kConstants));
static_assert(kConstants.size() == static_cast<std::size_t>(N::msg_dontroute) + 1,
              "one row for every name");

}  // namespace

std::int32_t socket_constant(SocketName name) {
  const std::int32_t* value = find_value(kConstants, name);
  return value != nullptr ? *value : kMissing;
}

}  // namespace platform
