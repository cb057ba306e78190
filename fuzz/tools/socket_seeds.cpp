// Seeds of the socket services, on the sandbox's own loopback.
#include <string>

#include "fuzz/tools/serve_seed.h"

namespace crt_fuzz::serve::seeds {
namespace {

// Sockets, on the sandbox's own loopback. DSP values of the classic socket
// interface.
constexpr std::uint32_t kAfInet = 2;
constexpr std::uint32_t kSockStream = 1;
constexpr std::uint32_t kSockDgram = 2;
// These level and option numbers differ from x86 Linux headers, where SOL_SOCKET is 1,
// SO_REUSEADDR 2 and SO_TYPE 3, so the system's macros cannot replace them.
constexpr std::uint32_t kSolSocket = 0xFFFF;
constexpr std::uint32_t kSoReuseAddr = 4;
constexpr std::uint32_t kSoType = 0x1008;
constexpr std::uint32_t kFionbio = 0x8004667E;
constexpr std::uint32_t kFionread = 0x4004667F;
constexpr std::uint16_t kTcpPort = 5555;
constexpr std::uint16_t kUdpPort = 6000;
constexpr std::uint8_t kLoopback[4] = {127, 0, 0, 1};

// The shift works on an int and the cast drops what rises above bit 15: 5555 is 0x15B3, the OR
// gives 0x15B315, and 0xB315 remains.
std::uint16_t swap16(std::uint16_t v) { return static_cast<std::uint16_t>(v << 8 | v >> 8); }

// An IPv4 address in the host's own layout, which bind and sendto take raw.
std::uint32_t host_sockaddr(Seed& s, std::uint16_t port) {
  // Callers pass 16 as the address length, so the area has 16 bytes although only eight are
  // written here.
  const std::uint32_t at = s.area(16);
  // The family goes low byte first, the port high byte first: 6000 is 0x1770 and gives 0x17, 0x70.
  const std::uint8_t record[8] = {2,
                                  0,
                                  static_cast<std::uint8_t>(port >> 8),
                                  static_cast<std::uint8_t>(port),
                                  kLoopback[0],
                                  kLoopback[1],
                                  kLoopback[2],
                                  kLoopback[3]};
  s.put_raw(at, record, sizeof record);
  return at;
}

// A DspSockAddr, which connect converts field by field: the port field holds
// the port in network order.
std::uint32_t dsp_sockaddr(Seed& s, std::uint16_t port) {
  const std::uint32_t at = s.area(16);
  s.put16(at, static_cast<std::uint16_t>(kAfInet));
  // put16 takes a value, not bytes, so the swap happens here: port 5555 is handed over as 0xB315.
  s.put16(at + 2, swap16(port));
  s.put_raw(at + 4, kLoopback, sizeof kLoopback);
  return at;
}

// A word laid as it lies in host memory (length and option words pass raw).
std::uint32_t raw_word(Seed& s, std::uint32_t value) {
  const std::uint32_t at = s.area(4);
  // Copies the bytes as this machine holds them, so 16 becomes 10 00 00 00 on a little-endian
  // host.
  s.put_raw(at, &value, 4);
  return at;
}

// Returns the index of the socket's block, not a handle; later blocks refer to the socket by
// passing this index to link.
std::size_t open_socket(Seed& s, std::uint32_t type) {
  Block& b = s.block(QV_HC_SOCKET);
  b.args[0] = kAfInet;
  b.args[1] = type;
  b.args[2] = 0;
  return s.blocks() - 1;
}

// A UDP socket bound to the loopback; returns its block.
std::size_t bound_udp(Seed& s) {
  const std::size_t sock = open_socket(s, kSockDgram);
  Block& bind = s.block(QV_HC_BIND);
  bind.args[1] = host_sockaddr(s, kUdpPort);
  bind.args[2] = 16;
  // link is given only the source block, so it must follow the block that needs the socket, before
  // another is added; args[0] is left to it.
  s.link(sock);
  return sock;
}

// A datagram from the socket to itself.
void send_to_self(Seed& s, std::size_t sock) {
  const std::string text = "datagram";
  Block& b = s.block(QV_HC_SENDTO);
  b.args[1] = s.string(text);
  b.args[2] = static_cast<std::uint32_t>(text.size());
  // The same port that bound_udp binds; with another one the datagram would not come back to this
  // socket.
  b.args[4] = host_sockaddr(s, kUdpPort);
  b.args[5] = 16;
  s.link(sock);
}

// Listener, client, connect, accept, and one message from client to server.
void tcp_session(Seed& s) {
  // The order lets one sequence of calls play both sides: listen precedes connect, and connect
  // precedes accept, so a connection is already queued when accept asks for one.
  const std::size_t listener = open_socket(s, kSockStream);
  Block& bind = s.block(QV_HC_BIND);
  bind.args[1] = host_sockaddr(s, kTcpPort);
  bind.args[2] = 16;
  s.link(listener);
  s.block(QV_HC_LISTEN).args[1] = 4;
  s.link(listener);
  const std::size_t client = open_socket(s, kSockStream);
  Block& connect = s.block(QV_HC_CONNECT);
  connect.args[1] = dsp_sockaddr(s, kTcpPort);
  connect.args[2] = 16;
  s.link(client);
  Block& accept = s.block(QV_HC_ACCEPT);
  accept.args[1] = s.area(16, 0xEE);
  accept.args[2] = 16;
  s.link(listener);
  // Taken before send adds its block. In an empty seed this is 5, after socket, bind, listen,
  // socket and connect at 0 to 4.
  const std::size_t accepted = s.blocks() - 1;
  const std::string text = "over the loopback";
  Block& send = s.block(QV_HC_SEND);
  send.args[1] = s.string(text);
  send.args[2] = static_cast<std::uint32_t>(text.size());
  s.link(client);
  Block& recv = s.block(QV_HC_RECV);
  recv.args[1] = s.area(64, 0xEE);
  recv.args[2] = 64;
  // Data arrives on the accepted connection, not on the listener; the 17 bytes sent fit the 64
  // asked for.
  s.link(accepted);
}

void udp_exchange(Seed& s) {
  const std::size_t sock = bound_udp(s);
  send_to_self(s, sock);
  Block& recv = s.block(QV_HC_RECVFROM);
  // The 64 here and in args[1] belong together: the area must hold 24 bytes plus the data the call
  // may return.
  recv.result = s.area(24 + 64, 0xEE);
  recv.args[1] = 64;
  recv.args[3] = 16;
  s.link(sock);
  s.block(QV_HC_CLOSESOCKET);
  s.link(sock);
}

// data_size both sizes the area and goes to the call as its limit, so the two agree: 256 gives 280
// bytes, 12 gives 36. Any opcode but QV_HC_GETHOSTBYNAME gets the by-address arguments.
void host_entry(Seed& s, std::uint32_t opcode, std::uint32_t data_size) {
  Block& b = s.block(opcode);
  b.result = s.area(24 + data_size, 0xEE);
  if (opcode == QV_HC_GETHOSTBYNAME) {
    b.args[0] = s.string("localhost");
    b.args[1] = data_size;
  } else {
    b.args[0] = s.area(4);
    s.put_raw(b.args[0], kLoopback, sizeof kLoopback);
    b.args[1] = 4;
    b.args[2] = kAfInet;
    b.args[3] = data_size;
  }
}

}  // namespace

// Each recipe pairs a name with a function that adds blocks to the seed it is given. The functions
// share no state, so each one opens the sockets it needs.
std::vector<SeedRecipe> socket_seeds() {
  return {
      {"38_socket",
       [](Seed& s) {
         const std::size_t sock = open_socket(s, kSockStream);
         s.block(QV_HC_CLOSESOCKET);
         s.link(sock);
       }},
      {"38_socket_bad_family",
       [](Seed& s) {
         // Built by hand because open_socket fixes the family at kAfInet.
         Block& b = s.block(QV_HC_SOCKET);
         b.args[0] = 3;
         b.args[1] = 6;
       }},
      // socket, bind, listen, connect, accept, send, recv
      {"39_tcp_session", tcp_session},
      // socket, bind, sendto, recvfrom, closesocket
      {"54_udp_exchange", udp_exchange},
      {"41_closesocket",
       [](Seed& s) {
         const std::size_t sock = open_socket(s, kSockDgram);
         s.block(QV_HC_CLOSESOCKET);
         s.link(sock);
         // Linked to the same socket block, so this close gets a handle that the first has already
         // closed.
         s.block(QV_HC_CLOSESOCKET);
         s.link(sock);
       }},
      {"43_inet_addr",
       [](Seed& s) {
         s.block(QV_HC_INET_ADDR).args[0] = s.string("127.0.0.1");
         s.block(QV_HC_INET_ADDR).args[0] = s.string("no address");
       }},
      {"47_gethostbyaddr", [](Seed& s) { host_entry(s, QV_HC_GETHOSTBYADDR, 256); }},
      {"48_gethostbyname",
       [](Seed& s) {
         host_entry(s, QV_HC_GETHOSTBYNAME, 256);
         // For scale, "localhost" with its terminator takes 10 bytes and an IPv4 address 4,
         // together more than the 12 offered here.
         host_entry(s, QV_HC_GETHOSTBYNAME, 12);
       }},
      {"49_gethostname",
       [](Seed& s) {
         Block& b = s.block(QV_HC_GETHOSTNAME);
         b.args[0] = s.area(64, 0xEE);
         b.args[1] = 64;
       }},
      {"50_getprotobyname",
       [](Seed& s) {
         Block& tcp = s.block(QV_HC_GETPROTOBYNAME);
         tcp.result = s.area(36, 0xEE);
         tcp.args[0] = s.string("tcp");
         Block& unknown = s.block(QV_HC_GETPROTOBYNAME);
         unknown.result = s.area(36, 0xEE);
         unknown.args[0] = s.string("no such protocol");
       }},
      {"51_getsockname",
       [](Seed& s) {
         const std::size_t sock = bound_udp(s);
         Block& b = s.block(QV_HC_GETSOCKNAME);
         b.args[1] = s.area(16, 0xEE);
         b.args[2] = raw_word(s, 16);
         s.link(sock);
       }},
      {"52_getsockopt",
       [](Seed& s) {
         const std::size_t sock = open_socket(s, kSockDgram);
         Block& b = s.block(QV_HC_GETSOCKOPT);
         b.args[1] = kSolSocket;
         b.args[2] = kSoType;
         b.args[3] = s.area(4, 0xEE);
         // The length goes by address and must match the four bytes reserved for the value.
         b.args[4] = raw_word(s, 4);
         s.link(sock);
       }},
      {"53_ioctlsocket",
       [](Seed& s) {
         const std::size_t sock = open_socket(s, kSockDgram);
         Block& nonblocking = s.block(QV_HC_IOCTLSOCKET);
         nonblocking.args[1] = kFionbio;
         nonblocking.args[2] = raw_word(s, 1);
         s.link(sock);
         Block& ready = s.block(QV_HC_IOCTLSOCKET);
         ready.args[1] = kFionread;
         // Nothing was sent to this socket, so a count of 0 written here differs from the word's
         // starting value.
         ready.args[2] = raw_word(s, 0xEEEEEEEE);
         s.link(sock);
       }},
      {"55_select",
       [](Seed& s) {
         const std::size_t sock = bound_udp(s);
         send_to_self(s, sock);
         Block& b = s.block(QV_HC_SELECT);
         b.result = s.area(784, 0xEE);
         b.args[0] = 1;
         // A set of one entry whose slot is still 0. The link below names kLinkReadSet because the
         // socket belongs in this set, while args[0] already holds 1.
         b.args[1] = s.words({1, 0});
         b.args[4] = s.words({0, 1000});
         s.link(sock, kLinkReadSet);
         // A wait longer than the target allows, on nothing: shortened.
         Block& wait = s.block(QV_HC_SELECT);
         wait.result = s.area(784, 0xEE);
         // Five seconds and no microseconds; with no sets given, only the timeout can end the
         // wait.
         wait.args[4] = s.words({5, 0});
       }},
      {"57_setsockopt",
       [](Seed& s) {
         const std::size_t sock = open_socket(s, kSockStream);
         Block& b = s.block(QV_HC_SETSOCKOPT);
         b.args[1] = kSolSocket;
         b.args[2] = kSoReuseAddr;
         b.args[3] = raw_word(s, 1);
         // The length goes by value here, unlike in 52_getsockopt, where args[4] is the address of
         // a length word.
         b.args[4] = 4;
         s.link(sock);
       }},
      // The watchdog's case: an accept that no one connects to.
      {"watchdog_accept",
       [](Seed& s) {
         const std::size_t listener = open_socket(s, kSockStream);
         s.block(QV_HC_LISTEN).args[1] = 1;
         s.link(listener);
         s.block(QV_HC_ACCEPT);
         s.link(listener);
       }},
  };
}

}  // namespace crt_fuzz::serve::seeds
