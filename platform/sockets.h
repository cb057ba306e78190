// The host's sockets as DSP programs get them. A socket is a descriptor issued
// as DescriptorKind::socket (platform/descriptor_table.h) by socket_open or
// socket_accept; every other operation refuses a number that was not issued as
// a socket with -1 and errno ENOTSOCK, so that a DSP program cannot reach the
// host's own descriptors. Failures leave errno as the socket call left it, to be
// read with last_socket_error(). Sockets are close-on-exec and never raise
// SIGPIPE.
//
// Numbers that name constants (families, types, levels, options, flags) are the
// host's own values, obtained through socket_constant. Address records passed as
// `void*` are in the host's own layout and are handed to the call as they are.
#ifndef PLATFORM_SOCKETS_H
#define PLATFORM_SOCKETS_H

#include <cstddef>
#include <cstdint>

namespace platform {

// The named constants of the classic socket interface.
enum class SocketName : std::uint8_t {
  af_unix,
  af_inet,
  sock_stream,
  sock_dgram,
  sock_raw,
  sock_rdm,
  sock_seqpacket,
  ipproto_ip,
  ipproto_icmp,
  ipproto_igmp,
  ipproto_tcp,
  ipproto_udp,
  ipproto_raw,
  sol_socket,
  so_debug,
  so_acceptconn,
  so_reuseaddr,
  so_keepalive,
  so_dontroute,
  so_broadcast,
  so_useloopback,
  so_linger,
  so_oobinline,
  so_sndbuf,
  so_rcvbuf,
  so_sndlowat,
  so_rcvlowat,
  so_sndtimeo,
  so_rcvtimeo,
  so_error,
  so_type,
  ip_options,
  ip_tos,
  ip_ttl,
  ip_multicast_if,
  ip_multicast_ttl,
  ip_multicast_loop,
  ip_add_membership,
  ip_drop_membership,
  tcp_nodelay,
  msg_oob,
  msg_peek,
  msg_dontroute,
};

// The host's value of `name`; -1 for a constant the host does not have, so that
// a call given it fails with the host's own error.
std::int32_t socket_constant(SocketName name);

// Socket control commands in the numbering the request service is written
// against (the original host's codes). socket_ioctl also takes the host's own
// codes for the same three commands.
namespace host_ioctl {
inline constexpr std::uint32_t kFionbio = 0x8004667E;     // argument: non-zero for non-blocking
inline constexpr std::uint32_t kFionread = 0x4004667F;    // argument out: bytes ready to read
inline constexpr std::uint32_t kSiocatmark = 0x40047307;  // argument out: non-zero at the mark
}  // namespace host_ioctl

// The fields of an IPv4 address record (16 bytes in the host's layout). `port`
// is the record's port field read as a host number, so it holds the port in
// network byte order; `address` is in network byte order.
struct SocketAddress {
  std::uint16_t family;
  std::uint16_t port;
  std::uint8_t address[4];
};
inline constexpr std::uint32_t kSocketAddressSize = 16;

// -1 or the new socket, issued. `type` may not carry flags of its own.
std::int32_t socket_open(std::int32_t family, std::int32_t type, std::int32_t protocol);

// The next connection, issued as a new socket, or -1. `address` may be null;
// otherwise the peer's address is written into its `*address_length` bytes and
// `*address_length` becomes the address's full length. `address_length` is left
// alone when `address` is null.
std::int32_t socket_accept(std::int32_t fd, void* address, std::uint32_t* address_length);

std::int32_t socket_bind(std::int32_t fd, const void* address, std::uint32_t length);

// Forgets and closes the socket. Operations blocked on it (receive, accept,
// select) are woken first, and the socket is closed when the last of them ends.
// They end as the host ends calls on a shut socket (Linux: end of stream, EINVAL
// for an accept, ready for a select); on Windows, cancelled, with WSAEINTR.
std::int32_t socket_close(std::int32_t fd);
// Closes every socket that `owner` owns (descriptor_set_owner) as socket_close
// does; how many.
std::int32_t socket_close_owned(std::int32_t owner);

// Connects to `address`, laid out as an IPv4 record in zeroed room; `length` is
// the length the call is given (at most the room of the largest host record).
std::int32_t socket_connect(std::int32_t fd, const SocketAddress& address, std::uint32_t length);

std::int32_t socket_listen(std::int32_t fd, std::int32_t backlog);

// One receive or send of at most `length` bytes (lengths above 2^31 - 1 are
// lowered to it): bytes moved, 0 at the end of a stream, or -1.
std::int32_t socket_recv(std::int32_t fd, void* buffer, std::uint32_t length, std::int32_t flags);
std::int32_t socket_send(std::int32_t fd, const void* buffer, std::uint32_t length,
                         std::int32_t flags);

// A receive with the sender's address, taken into a buffer of
// kSocketAddressSize bytes (`*from_length` is lowered to that on entry) and
// returned as its IPv4 fields; `*from_length` becomes the sender address's full
// length.
std::int32_t socket_recvfrom(std::int32_t fd, void* buffer, std::uint32_t length,
                             std::int32_t flags, SocketAddress* from, std::uint32_t* from_length);

// `to` may be null for a connected socket.
std::int32_t socket_sendto(std::int32_t fd, const void* buffer, std::uint32_t length,
                           std::int32_t flags, const void* to, std::uint32_t to_length);

// The local address into `*length` bytes at `address`; `*length` becomes its
// full length.
std::int32_t socket_getsockname(std::int32_t fd, void* address, std::uint32_t* length);

// The option's value, in the host's layout, into `*length` bytes at `value`;
// `*length` becomes the length written.
std::int32_t socket_getsockopt(std::int32_t fd, std::int32_t level, std::int32_t name, void* value,
                               std::uint32_t* length);
std::int32_t socket_setsockopt(std::int32_t fd, std::int32_t level, std::int32_t name,
                               const void* value, std::uint32_t length);

// One of the three commands of host_ioctl (or the host's own code for it) on a
// 32-bit argument. Any other command is refused with EINVAL without a call:
// other commands move records of their own sizes, which nothing here checks.
std::int32_t socket_ioctl(std::int32_t fd, std::uint32_t command, std::uint32_t* argument);

// The dotted address as a 32-bit value in network byte order read as a host
// number; all ones when `text` is no address.
std::uint32_t socket_inet_addr(const char* text);

// The host's name, NUL-terminated, into `size` bytes; 0 or -1.
std::int32_t socket_gethostname(char* buffer, std::uint32_t size);

// Host and protocol look-ups, safe on several threads at once. Each returns 0
// and fills the entry, or the socket code of the failure (11001 host not found,
// 11002 try again, 11003 no recovery, 11004 no data, or the code of a system
// error).
inline constexpr std::size_t kHostNameRoom = 1025;  // official name with its NUL
inline constexpr std::size_t kHostAddressRoom = 16;
struct HostEntry {
  char name[kHostNameRoom];
  std::int32_t address_type;               // the host's family value
  std::int32_t address_length;             // bytes of `address` used
  std::uint8_t address[kHostAddressRoom];  // the first address, network byte order
};
std::int32_t socket_host_by_name(const char* name, HostEntry* entry);
std::int32_t socket_host_by_address(const void* address, std::uint32_t length, std::int32_t type,
                                    HostEntry* entry);

inline constexpr std::size_t kProtocolNameRoom = 256;
struct ProtocolEntry {
  char name[kProtocolNameRoom];  // official name, NUL-terminated
  std::int32_t number;
};
std::int32_t socket_protocol_by_name(const char* name, ProtocolEntry* entry);

// Waiting on socket sets. A set holds up to kSocketSetCapacity sockets.
inline constexpr std::uint32_t kSocketSetCapacity = 64;
struct SocketSet {
  std::uint32_t count;
  std::int32_t sockets[kSocketSetCapacity];
};
struct SocketTimeout {
  std::int64_t seconds;
  std::int64_t microseconds;
};

// Waits until a socket of a set is ready (read: data, end of stream or a
// connection to accept; write: room to send or a failed connect; exception:
// urgent data) or the time-out passes. A null set is not watched, a null
// time-out waits without limit. On success every given set is left holding its
// ready sockets, in their order, each once. Returns the number of ready sockets
// over the three sets, 0 after the time-out, or -1: ENOTSOCK for a value that is
// not an issued socket, EINVAL for a count above the capacity, a negative
// time-out, or nothing to wait on and no time-out. On failure the sets are left
// as given.
std::int32_t socket_select(SocketSet* read, SocketSet* write, SocketSet* except,
                           const SocketTimeout* timeout);

}  // namespace platform

#endif
