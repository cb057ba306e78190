// Socket services served through RPCServ_serve on real loopback sockets, in
// both byte orders. Every blocking call is bounded: sockets that a test waits on
// get a receive time-out first.
#ifndef TESTS_SOCKETS_SOCKET_FIXTURE_H
#define TESTS_SOCKETS_SOCKET_FIXTURE_H

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include <cstring>
#include <initializer_list>
#include <vector>

#include "serve_fixture.h"

namespace sockets_test {

using fake::DspMemory;

enum Op : std::uint32_t {
  kSocket = 38,
  kAccept = 39,
  kBind = 40,
  kCloseSocket = 41,
  kConnect = 42,
  kInetAddr = 43,
  kListen = 44,
  kRecv = 45,
  kSend = 46,
  kGetHostByAddr = 47,
  kGetHostByName = 48,
  kGetHostName = 49,
  kGetProtoByName = 50,
  kGetSockName = 51,
  kGetSockOpt = 52,
  kIoctlSocket = 53,
  kRecvFrom = 54,
  kSelect = 55,
  kSendTo = 56,
  kSetSockOpt = 57,
};

// DSP numbers as the DSP side writes them.
inline constexpr std::uint32_t kDspInet = 2, kDspStream = 1, kDspDgram = 2;
// DSP error numbers.
inline constexpr std::uint32_t kDspEINTR = 4, kDspEFAULT = 14, kDspEINVAL = 22, kDspERANGE = 34;
inline constexpr std::uint32_t kDspNotSocket = 20518, kDspWouldBlock = 20515;
inline constexpr std::uint32_t kDspNoProtocolOption = 20522, kDspSocketTypeNotSupported = 20524;
inline constexpr std::uint32_t kDspHostUnreachable = 20545;

inline constexpr int kWaitSeconds = 10;  // the bound on every wait of a test

// A socket value as the services give it out, and the host's handle for it.
#if defined(_WIN32)
using HostHandle = SOCKET;
inline HostHandle host_handle(std::int32_t s) { return static_cast<SOCKET>(static_cast<std::uint32_t>(s)); }
#else
using HostHandle = int;
inline HostHandle host_handle(std::int32_t s) { return s; }
#endif

// Receives, accepts and sends on `s` give up after kWaitSeconds.
inline void bound_waits(std::int32_t s) {
#if defined(_WIN32)
  const DWORD limit = kWaitSeconds * 1000;  // Windows takes milliseconds
#else
  const timeval limit{kWaitSeconds, 0};
#endif
  const char* value = reinterpret_cast<const char*>(&limit);
  ::setsockopt(host_handle(s), SOL_SOCKET, SO_RCVTIMEO, value, sizeof(limit));
  ::setsockopt(host_handle(s), SOL_SOCKET, SO_SNDTIMEO, value, sizeof(limit));
}

// The test's own receive on a socket the services gave out.
inline int host_recv(std::int32_t s, void* buffer, int length, int flags) {
  return static_cast<int>(::recv(host_handle(s), static_cast<char*>(buffer), length, flags));
}

// Waits (within the socket's bound) until a datagram or data is there, and
// leaves it there. The room takes a whole datagram: Windows fails a peek that
// cuts one short.
inline bool wait_readable(std::int32_t s) {
  char room[64];
  return host_recv(s, room, sizeof(room), MSG_PEEK) >= 0;
}

// A receive that does not wait: -1 when nothing is there.
inline int host_recv_now(std::int32_t s, void* buffer, int length) {
#if defined(_WIN32)
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(host_handle(s), &readable);
  timeval none{0, 0};
  if (::select(0, &readable, nullptr, nullptr, &none) != 1) return -1;
  return host_recv(s, buffer, length, 0);
#else
  return host_recv(s, buffer, length, MSG_DONTWAIT);
#endif
}

// Whether a child process would get the socket (Linux: without close-on-exec;
// Windows: an inheritable handle).
inline bool inherited_by_children(std::int32_t s) {
#if defined(_WIN32)
  DWORD flags = 0;
  if (!::GetHandleInformation(reinterpret_cast<HANDLE>(host_handle(s)), &flags)) return true;
  return (flags & HANDLE_FLAG_INHERIT) != 0;
#else
  return (::fcntl(s, F_GETFD) & FD_CLOEXEC) == 0;
#endif
}

class SocketTest : public fake::ServeTest {
 public:
  // Memory the tests lay records in, apart from the block at 0x100.
  static constexpr std::uint32_t kA = DspMemory::kStart + 0x400;
  static constexpr std::uint32_t kB = DspMemory::kStart + 0x500;
  static constexpr std::uint32_t kC = DspMemory::kStart + 0x600;
  static constexpr std::uint32_t kRecord = DspMemory::kStart + 0x1000;
  static constexpr std::uint32_t kRecordEnd = DspMemory::kStart + 0x2000;

 protected:
  void TearDown() override {
    for (std::int32_t s : open_) {
      lay_block(kCloseSocket, {static_cast<std::uint32_t>(s)});
      serve();
    }
    fake::ServeTest::TearDown();
  }

  std::int32_t call(std::uint32_t opcode, std::initializer_list<std::uint32_t> args) {
    lay_block(opcode, args);
    serve();
    return result();
  }
  std::int32_t call(std::uint32_t opcode, const std::vector<std::uint32_t>& args) {
    lay_block(opcode);
    for (std::size_t i = 0; i < args.size(); ++i)
      dsp.put32(kBlock + fake::word::arg(static_cast<int>(i) + 1), args[i]);
    serve();
    return result();
  }

  // The services that answer in a record at the DSP address in `result`.
  void call_record(std::uint32_t opcode, std::uint32_t record,
                   const std::vector<std::uint32_t>& args) {
    lay_block(opcode);
    dsp.put32(kBlock + fake::word::result, record);
    for (std::size_t i = 0; i < args.size(); ++i)
      dsp.put32(kBlock + fake::word::arg(static_cast<int>(i) + 1), args[i]);
    serve();
  }

  // A second block, for a request served on another thread.
  void lay_block_at(std::uint32_t block, std::uint32_t opcode,
                    std::initializer_list<std::uint32_t> args) {
    for (std::uint32_t offset = 0; offset < 84; offset += 4) dsp.put32(block + offset, 0);
    dsp.put32(block + fake::word::opcode, opcode);
    int n = 1;
    for (std::uint32_t value : args) dsp.put32(block + fake::word::arg(n++), value);
  }

  // A DSP socket, closed at the end of the test; every wait on it is bounded.
  std::int32_t open_socket(std::uint32_t type) {
    const std::int32_t s = call(kSocket, {kDspInet, type, 0});
    EXPECT_GE(s, 0) << "error " << error();
    if (s >= 0) {
      open_.push_back(s);
      bound_waits(s);
    }
    return s;
  }
  void forget(std::int32_t s) { std::erase(open_, s); }
  void keep(std::int32_t s) {
    open_.push_back(s);
    bound_waits(s);
  }

  // 16-bit numbers as a DSP of this order stores them.
  void put16(std::uint32_t address, std::uint16_t value) {
    std::uint8_t* p = dsp.host(address);
    const bool big = dsp.order() == fake::Order::other;
    p[0] = static_cast<std::uint8_t>(big ? value >> 8 : value);
    p[1] = static_cast<std::uint8_t>(big ? value : value >> 8);
  }
  std::uint16_t get16(std::uint32_t address) {
    const std::uint8_t* p = dsp.host(address);
    return dsp.order() == fake::Order::other ? static_cast<std::uint16_t>(p[0] << 8 | p[1])
                                             : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
  }
  // Words the host passes raw: as they lie, in the host's order.
  void put_raw32(std::uint32_t address, std::uint32_t value) {
    std::memcpy(dsp.host(address), &value, 4);
  }
  std::uint32_t get_raw32(std::uint32_t address) {
    std::uint32_t value;
    std::memcpy(&value, dsp.host(address), 4);
    return value;
  }

  // A loopback address record in the host's layout, as the raw services take it.
  void put_host_sockaddr(std::uint32_t address, std::uint16_t port) {
    sockaddr_in record{};
    record.sin_family = AF_INET;
    record.sin_port = htons(port);
    record.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    dsp.put_bytes(address, &record, sizeof(record));
  }
  sockaddr_in host_sockaddr_at(std::uint32_t address) {
    sockaddr_in record;
    std::memcpy(&record, dsp.host(address), sizeof(record));
    return record;
  }
  // A DspSockAddr: family and port converted as 16-bit numbers (the port field
  // holds the host's network-order number), the address raw.
  void put_dsp_sockaddr(std::uint32_t address, std::uint16_t port) {
    put16(address, kDspInet);
    put16(address + 2, htons(port));
    const std::uint8_t loopback[4] = {127, 0, 0, 1};
    dsp.put_bytes(address + 4, loopback, 4);
  }

  // A DSP socket bound to 127.0.0.1 on an ephemeral port; that port.
  std::uint16_t bind_loopback(std::int32_t s) {
    put_host_sockaddr(kA, 0);
    EXPECT_EQ(call(kBind, {static_cast<std::uint32_t>(s), kA, sizeof(sockaddr_in)}), 0)
        << "error " << error();
    put_raw32(kC, sizeof(sockaddr_in));
    EXPECT_EQ(call(kGetSockName, {static_cast<std::uint32_t>(s), kB, kC}), 0);
    EXPECT_EQ(get_raw32(kC), sizeof(sockaddr_in));
    return ntohs(host_sockaddr_at(kB).sin_port);
  }

  void prefill(std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t a = from; a < to; a += 4) dsp.put32(a, fake::kUntouched);
  }

 private:
  std::vector<std::int32_t> open_;
};

// A plain host socket of the test's own, bound to loopback, closed at the end.
class HostSocket {
 public:
  explicit HostSocket(int type) {
#if defined(_WIN32)
    handle_ = ::WSASocketW(AF_INET, type, 0, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
#else
    handle_ = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
#endif
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(handle_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(handle_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    bound_waits(value());
  }
  ~HostSocket() {
#if defined(_WIN32)
    ::closesocket(handle_);
#else
    ::close(handle_);
#endif
  }
  HostSocket(const HostSocket&) = delete;
  HostSocket& operator=(const HostSocket&) = delete;

  // The handle as a 32-bit socket value, as the services hold sockets.
  std::int32_t value() const { return static_cast<std::int32_t>(handle_); }
  std::uint16_t port() const { return port_; }

  int send_to(std::uint16_t port, const char* text) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return static_cast<int>(::sendto(handle_, text, static_cast<int>(std::strlen(text)), 0,
                                     reinterpret_cast<sockaddr*>(&to), sizeof(to)));
  }

 private:
  HostHandle handle_;
  std::uint16_t port_ = 0;
};

}  // namespace sockets_test

#endif
