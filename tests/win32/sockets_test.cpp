// Windows Sockets through the socket interface: the issued-socket check, a
// loopback connection, select and a close that wakes a blocked receive.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/errors.h"
#include "platform/socket_layer.h"
#include "platform/sockets.h"

namespace {

using namespace platform;

// Brackets each test with a start and a cleanup of the socket layer. The cleanup must return 0, so
// a test should have closed its sockets by the time it ends.
class Win32Sockets : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(socket_layer_start()); }
  void TearDown() override { EXPECT_EQ(socket_layer_cleanup(), 0); }

  std::int32_t stream() {
    return socket_open(socket_constant(SocketName::af_inet), socket_constant(SocketName::sock_stream), 0);
  }

  // A listening socket on the loopback address and a connected pair.
  void connect_pair(std::int32_t* listener, std::int32_t* client, std::int32_t* server) {
    *listener = stream();
    // A failed ASSERT leaves only this helper, not the test that called it; sockets not yet made
    // keep the caller's -1.
    ASSERT_GE(*listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(socket_bind(*listener, &address, sizeof address), 0);
    ASSERT_EQ(socket_listen(*listener, 1), 0);
    std::uint32_t length = sizeof address;
    // The bind asked for port 0, so the system chose a free one; this call writes it into
    // `address`.
    ASSERT_EQ(socket_getsockname(*listener, &address, &length), 0);
    *client = stream();
    ASSERT_GE(*client, 0);
    // sin_port is already in network byte order and is passed on unchanged.
    SocketAddress to{AF_INET, address.sin_port, {127, 0, 0, 1}};
    // The listen queue completes the connection before accept is called, so one thread can play
    // both ends.
    ASSERT_EQ(socket_connect(*client, to, kSocketAddressSize), 0);
    *server = socket_accept(*listener, nullptr, nullptr);
    ASSERT_GE(*server, 0);
  }
};

// Literal numbers catch a mix-up with Linux, where SOL_SOCKET is 1 and SO_REUSEADDR is 2.
TEST_F(Win32Sockets, ConstantsAreTheWindowsOnes) {
  EXPECT_EQ(socket_constant(SocketName::sol_socket), 0xffff);
  EXPECT_EQ(socket_constant(SocketName::so_reuseaddr), 4);
  EXPECT_EQ(socket_constant(SocketName::so_useloopback), 0x40);
  EXPECT_EQ(socket_constant(SocketName::ip_tos), IP_TOS);
}

TEST_F(Win32Sockets, NumbersNotIssuedAreNotSockets) {
  // A real, open socket, but made behind the interface's back: it must be refused because
  // socket_open did not issue it, not because Windows rejects it.
  const std::int32_t raw = static_cast<std::int32_t>(::socket(AF_INET, SOCK_STREAM, 0));
  char byte = 0;
  for (std::int32_t fd : {raw, 0, -1}) {
    EXPECT_EQ(socket_recv(fd, &byte, 1, 0), -1);
    EXPECT_EQ(last_socket_error(), WSAENOTSOCK);
  }
  // The refused close must leave the socket open, so the test closes it with Winsock itself.
  EXPECT_EQ(socket_close(raw), -1);
  EXPECT_EQ(last_socket_error(), WSAENOTSOCK);
  ::closesocket(static_cast<SOCKET>(raw));
}

TEST_F(Win32Sockets, LoopbackStreamCarriesDataAndSelectSeesIt) {
  std::int32_t listener = -1, client = -1, server = -1;
  connect_pair(&listener, &client, &server);
  SocketSet read{1, {server}};
  SocketTimeout none{0, 0};
  // Nothing has been sent yet, and a zero time-out makes this a poll.
  EXPECT_EQ(socket_select(&read, nullptr, nullptr, &none), 0);
  EXPECT_EQ(socket_send(client, "ping", 4, 0), 4);
  // The set is filled again because select rewrites it. Naming the socket twice checks that it is
  // counted once: the result and read.count are both 1.
  read = SocketSet{2, {server, server}};
  SocketTimeout second{1, 0};
  EXPECT_EQ(socket_select(&read, nullptr, nullptr, &second), 1);
  EXPECT_EQ(read.count, 1u);
  std::uint32_t pending = 0;
  EXPECT_EQ(socket_ioctl(server, host_ioctl::kFionread, &pending), 0);
  EXPECT_EQ(pending, 4u);
  char buffer[8] = {};
  EXPECT_EQ(socket_recv(server, buffer, sizeof buffer, 0), 4);
  EXPECT_STREQ(buffer, "ping");
  EXPECT_EQ(socket_close(server), 0);
  EXPECT_EQ(socket_close(client), 0);
  EXPECT_EQ(socket_close(listener), 0);
}

TEST_F(Win32Sockets, SelectOnNothingWaitsForTheTimeOutOnly) {
  SocketSet empty{0, {}};
  SocketTimeout short_wait{0, 1000};
  EXPECT_EQ(socket_select(&empty, nullptr, nullptr, &short_wait), 0);
  // With no sets and no time-out the wait could never end, so it is refused.
  EXPECT_EQ(socket_select(nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(last_socket_error(), WSAEINVAL);
}

TEST_F(Win32Sockets, CloseWakesABlockedReceive) {
  std::int32_t listener = -1, client = -1, server = -1;
  connect_pair(&listener, &client, &server);
  // Starts at a value that fails the last check, so the test passes only if the receive returned.
  // It is read after join(), which makes a lock unnecessary.
  std::int32_t received = 1;
  std::thread reader([&] {
    char byte = 0;
    received = socket_recv(server, &byte, 1, 0);
  });
  // Gives the reader time to block in the receive; the client sends nothing that could wake it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(socket_close(server), 0);
  reader.join();
  // End of stream (0) and an error (-1) are both accepted.
  EXPECT_LE(received, 0);
  socket_close(client);
  socket_close(listener);
}

}  // namespace
