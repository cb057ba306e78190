// The named socket constants that both hosts have, each with the name of the
// host macro that holds its value. Each host's constants table expands the list
// after its own socket headers, so a name is paired with its macro only here.
#ifndef PLATFORM_COMMON_SOCKET_CONSTANT_ROWS_H
#define PLATFORM_COMMON_SOCKET_CONSTANT_ROWS_H

// ROW(name, MACRO) for each SocketName but so_useloopback, which only the
// Windows host has.
#define PLATFORM_SHARED_SOCKET_CONSTANTS(ROW)   \
  ROW(af_unix, AF_UNIX)                         \
  ROW(af_inet, AF_INET)                         \
  ROW(sock_stream, SOCK_STREAM)                 \
  ROW(sock_dgram, SOCK_DGRAM)                   \
  ROW(sock_raw, SOCK_RAW)                       \
  ROW(sock_rdm, SOCK_RDM)                       \
  ROW(sock_seqpacket, SOCK_SEQPACKET)           \
  ROW(ipproto_ip, IPPROTO_IP)                   \
  ROW(ipproto_icmp, IPPROTO_ICMP)               \
  ROW(ipproto_igmp, IPPROTO_IGMP)               \
  ROW(ipproto_tcp, IPPROTO_TCP)                 \
  ROW(ipproto_udp, IPPROTO_UDP)                 \
  ROW(ipproto_raw, IPPROTO_RAW)                 \
  ROW(sol_socket, SOL_SOCKET)                   \
  ROW(so_debug, SO_DEBUG)                       \
  ROW(so_acceptconn, SO_ACCEPTCONN)             \
  ROW(so_reuseaddr, SO_REUSEADDR)               \
  ROW(so_keepalive, SO_KEEPALIVE)               \
  ROW(so_dontroute, SO_DONTROUTE)               \
  ROW(so_broadcast, SO_BROADCAST)               \
  ROW(so_linger, SO_LINGER)                     \
  ROW(so_oobinline, SO_OOBINLINE)               \
  ROW(so_sndbuf, SO_SNDBUF)                     \
  ROW(so_rcvbuf, SO_RCVBUF)                     \
  ROW(so_sndlowat, SO_SNDLOWAT)                 \
  ROW(so_rcvlowat, SO_RCVLOWAT)                 \
  ROW(so_sndtimeo, SO_SNDTIMEO)                 \
  ROW(so_rcvtimeo, SO_RCVTIMEO)                 \
  ROW(so_error, SO_ERROR)                       \
  ROW(so_type, SO_TYPE)                         \
  ROW(ip_options, IP_OPTIONS)                   \
  ROW(ip_tos, IP_TOS)                           \
  ROW(ip_ttl, IP_TTL)                           \
  ROW(ip_multicast_if, IP_MULTICAST_IF)         \
  ROW(ip_multicast_ttl, IP_MULTICAST_TTL)       \
  ROW(ip_multicast_loop, IP_MULTICAST_LOOP)     \
  ROW(ip_add_membership, IP_ADD_MEMBERSHIP)     \
  ROW(ip_drop_membership, IP_DROP_MEMBERSHIP)   \
  ROW(tcp_nodelay, TCP_NODELAY)                 \
  ROW(msg_oob, MSG_OOB)                         \
  ROW(msg_peek, MSG_PEEK)                       \
  ROW(msg_dontroute, MSG_DONTROUTE)

#endif
