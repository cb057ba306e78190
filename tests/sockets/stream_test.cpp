// A TCP exchange on loopback as a DSP program makes it, the closing of sockets,
// and the refusal of values and addresses that are not the program's to use.
#include <thread>

#include "socket_fixture.h"
#include "tests/common/host_handles.h"

namespace sockets_test {
namespace {

constexpr std::uint32_t kSecondBlock = DspMemory::kStart + 0x200;

class StreamTest : public SocketTest {
 protected:
  struct Pair {
    std::int32_t listener, client, server;
  };

  // A listening socket, a client connected to it and the accepted end.
  Pair connected_pair() {
    Pair pair{};
    pair.listener = open_socket(kDspStream);
    const std::uint16_t port = bind_loopback(pair.listener);
    EXPECT_EQ(call(kListen, {u(pair.listener), 4}), 0);
    pair.client = open_socket(kDspStream);
    put_dsp_sockaddr(kA, port);
    EXPECT_EQ(call(kConnect, {u(pair.client), kA, 16}), 0) << "error " << error();
    pair.server = call(kAccept, {u(pair.listener), kB, 16});
    EXPECT_GE(pair.server, 0) << "error " << error();
    keep(pair.server);
    return pair;
  }

  static std::uint32_t u(std::int32_t s) { return static_cast<std::uint32_t>(s); }

  struct Outcome {
    std::int32_t result;
    std::uint32_t error;
  };
  // Serves a request on `s` in a block of its own on a second server thread
  // (`record`: the DSP address of its result record, if it has one), closes
  // `s` while that request waits, and says how the request ended. The number
  // is gone from the table afterwards either way.
  Outcome close_while_blocked(std::int32_t s, std::uint32_t opcode,
                              std::initializer_list<std::uint32_t> args, std::uint32_t record = 0) {
    lay_block_at(kSecondBlock, opcode, args);
    if (record != 0) dsp.put32(kSecondBlock + fake::word::result, record);
    std::thread blocked([&] { RPCServ_serve(message_word(kSecondBlock), kNode); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(call(kCloseSocket, {u(s)}), 0);
    forget(s);
    blocked.join();
    EXPECT_EQ(call(kListen, {u(s), 1}), -1);
    EXPECT_EQ(error(), kDspNotSocket);
    return {static_cast<std::int32_t>(dsp.get32(kSecondBlock + fake::word::result)),
            dsp.get32(kSecondBlock + fake::word::error)};
  }
};

TEST_P(StreamTest, ExchangeOnLoopback) {
  const std::int32_t listener = open_socket(kDspStream);
  const std::uint16_t port = bind_loopback(listener);
  ASSERT_NE(port, 0);
  ASSERT_EQ(call(kListen, {u(listener), 4}), 0);

  const std::int32_t client = open_socket(kDspStream);
  put_dsp_sockaddr(kA, port);
  ASSERT_EQ(call(kConnect, {u(client), kA, 16}), 0) << "error " << error();

  // The peer's address lands raw in the buffer; arg3 gets its length.
  const std::int32_t server = call(kAccept, {u(listener), kB, 64});
  ASSERT_GE(server, 0) << "error " << error();
  keep(server);
  EXPECT_EQ(arg(3), sizeof(sockaddr_in));
  const sockaddr_in peer = host_sockaddr_at(kB);
  EXPECT_EQ(peer.sin_family, AF_INET);
  EXPECT_EQ(ntohl(peer.sin_addr.s_addr), INADDR_LOOPBACK);
  EXPECT_FALSE(inherited_by_children(server));
  EXPECT_FALSE(inherited_by_children(client));

  dsp.put_string(kC, "hello");
  EXPECT_EQ(call(kSend, {u(client), kC, 5, 0}), 5);
  EXPECT_EQ(call(kRecv, {u(server), kRecord, 64, 0}), 5);
  EXPECT_EQ(std::memcmp(dsp.host(kRecord), "hello", 5), 0);

  // And back the other way.
  dsp.put_string(kC, "olleh");
  EXPECT_EQ(call(kSend, {u(server), kC, 5, 0}), 5);
  EXPECT_EQ(call(kRecv, {u(client), kRecord, 64, 0}), 5);
  EXPECT_EQ(std::memcmp(dsp.host(kRecord), "olleh", 5), 0);
  EXPECT_EQ(state(), 1u);

  EXPECT_EQ(call(kCloseSocket, {u(server)}), 0);
  forget(server);
  EXPECT_EQ(call(kRecv, {u(client), kRecord, 64, 0}), 0);  // end of stream
}

TEST_P(StreamTest, AcceptWithoutAddressBufferKeepsTheLength) {
  const std::int32_t listener = open_socket(kDspStream);
  const std::uint16_t port = bind_loopback(listener);
  ASSERT_EQ(call(kListen, {u(listener), 1}), 0);
  const std::int32_t client = open_socket(kDspStream);
  put_dsp_sockaddr(kA, port);
  ASSERT_EQ(call(kConnect, {u(client), kA, 16}), 0);
  const std::int32_t server = call(kAccept, {u(listener), 0, 77});
  ASSERT_GE(server, 0) << "error " << error();
  keep(server);
  EXPECT_EQ(arg(3), 77u);
}

TEST_P(StreamTest, ConnectRefusedCarriesTheTranslatedError) {
  HostSocket closed_port(SOCK_STREAM);  // bound, never listening
  const std::int32_t client = open_socket(kDspStream);
  put_dsp_sockaddr(kA, closed_port.port());
  EXPECT_EQ(call(kConnect, {u(client), kA, 16}), -1);
  EXPECT_EQ(error(), 20541u);  // connection refused
}

// A non-blocking connect still under way "would block", as on the Windows
// host; the refusal arrives later in
// SO_ERROR as a socket error code (connection refused, 10061), not the
// host's own number.
TEST_P(StreamTest, PendingConnectWouldBlockAndItsRefusalComesInSoError) {
  HostSocket closed_port(SOCK_STREAM);  // bound, never listening
  const std::int32_t client = open_socket(kDspStream);
  put_raw32(kC, 1);
  ASSERT_EQ(call(kIoctlSocket, {u(client), 0x8004667E, kC}), 0);  // FIONBIO
  put_dsp_sockaddr(kA, closed_port.port());
  ASSERT_EQ(call(kConnect, {u(client), kA, 16}), -1);
  EXPECT_EQ(error(), kDspWouldBlock);
  std::uint32_t pending = 0;
  for (int i = 0; i < 400 && pending == 0; ++i) {
    put_raw32(kB, 0xDDDDDDDD);
    put_raw32(kC, 4);
    ASSERT_EQ(call(kGetSockOpt, {u(client), 0xFFFF, 0x1007, kB, kC}), 0) << error();  // SO_ERROR
    pending = get_raw32(kB);
    if (pending == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(pending, 10061u);
}

TEST_P(StreamTest, PeekAndDroppedFlagBits) {
  const Pair pair = connected_pair();
  dsp.put_string(kC, "abc");
  ASSERT_EQ(call(kSend, {u(pair.client), kC, 3, 0x8}), 3);  // 8 is no flag: plain send
  // 0xFE: peek and don't-route survive, every other bit is dropped.
  EXPECT_EQ(call(kRecv, {u(pair.server), kRecord, 64, 0xFE}), 3);
  EXPECT_EQ(call(kRecv, {u(pair.server), kRecord, 64, 0x8}), 3);
  EXPECT_EQ(std::memcmp(dsp.host(kRecord), "abc", 3), 0);
  // 0xFF carries out-of-band, which has nothing to read.
#if defined(_WIN32)
  // Windows waits for urgent data rather than failing: on a non-blocking
  // socket with ordinary data waiting, only an out-of-band receive finds none.
  ASSERT_EQ(call(kSend, {u(pair.client), kC, 3, 0}), 3);
  ASSERT_TRUE(wait_readable(pair.server));
  put_raw32(kA, 1);
  ASSERT_EQ(call(kIoctlSocket, {u(pair.server), 0x8004667E, kA}), 0);
  EXPECT_EQ(call(kRecv, {u(pair.server), kRecord, 64, 0xFF}), -1);
  EXPECT_EQ(error(), kDspWouldBlock);
#else
  EXPECT_EQ(call(kRecv, {u(pair.server), kRecord, 64, 0xFF}), -1);
  EXPECT_EQ(error(), kDspEINVAL);
#endif
}

TEST_P(StreamTest, SendToAClosedPeerFailsWithoutASignal) {
  const Pair pair = connected_pair();
  ASSERT_EQ(call(kCloseSocket, {u(pair.server)}), 0);
  forget(pair.server);
  dsp.put_string(kC, "x");
  // The first send may still be taken; a later one meets the reset connection.
  std::int32_t sent = 0;
  for (int i = 0; i < 100 && sent >= 0; ++i) {
    sent = call(kSend, {u(pair.client), kC, 1, 0});
    if (sent >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(sent, -1);
  EXPECT_TRUE(error() == 20538u || error() == 20534u) << error();  // shut down or reset
}

TEST_P(StreamTest, ClosingWakesAReceiveBlockedOnTheSocket) {
  const Pair pair = connected_pair();
  const Outcome receive = close_while_blocked(pair.server, kRecv, {u(pair.server), kRecord, 64, 0});
  // Woken by the close (end of stream; on Windows, whose close cancels the
  // receive, interrupted), or refused when the close came first; a receive
  // that ran into its time-out would say would-block or timed out.
  if (receive.result == -1) {
#if defined(_WIN32)
    EXPECT_TRUE(receive.error == kDspNotSocket || receive.error == kDspEINTR) << receive.error;
#else
    EXPECT_EQ(receive.error, kDspNotSocket);
#endif
  } else {
    EXPECT_EQ(receive.result, 0);
  }
}

TEST_P(StreamTest, ClosingWakesAnAcceptBlockedOnTheSocket) {
  const std::int32_t listener = open_socket(kDspStream);
  bind_loopback(listener);
  ASSERT_EQ(call(kListen, {u(listener), 1}), 0);
  const Outcome accept = close_while_blocked(listener, kAccept, {u(listener), 0, 0});
  // Woken with an error of the shut listener (Windows: the cancelled call's),
  // or refused when the close came first.
  EXPECT_EQ(accept.result, -1);
#if defined(_WIN32)
  EXPECT_TRUE(accept.error == kDspNotSocket || accept.error == kDspEINTR) << accept.error;
#else
  EXPECT_TRUE(accept.error == kDspNotSocket || accept.error == kDspEINVAL) << accept.error;
#endif
}

TEST_P(StreamTest, ClosingWakesASelectOnTheSocket) {
  const Pair pair = connected_pair();
  constexpr std::uint32_t kSet = DspMemory::kStart + 0x700, kLimit = DspMemory::kStart + 0x800;
  dsp.put32(kSet, 1);
  dsp.put32(kSet + 4, u(pair.server));
  dsp.put32(kLimit, kWaitSeconds);
  dsp.put32(kLimit + 4, 0);
  const Outcome select = close_while_blocked(pair.server, kSelect, {0, kSet, 0, 0, kLimit}, kRecord);
  EXPECT_EQ(select.result, static_cast<std::int32_t>(kRecord));
  // A select that ran into its time-out would count 0.
  const auto count = static_cast<std::int32_t>(dsp.get32(kRecord));
#if defined(_WIN32)
  // Windows' close cancels the wait: interrupted (or refused, the close first).
  EXPECT_EQ(count, -1);
  EXPECT_TRUE(select.error == kDspEINTR || select.error == kDspNotSocket) << select.error;
#else
  // Linux sees the shut socket ready (or refuses it, the close first).
  if (count == -1) {
    EXPECT_EQ(select.error, kDspNotSocket);
  } else {
    EXPECT_EQ(count, 1);
    EXPECT_EQ(dsp.get32(kRecord + 4), 1u);  // the read set's image
  }
#endif
}

// Whether the host's own handle is still open.
bool still_open(hosthandles::Handle h) {
#if defined(_WIN32)
  DWORD flags = 0;
  return ::GetHandleInformation(hosthandles::os(h), &flags) != 0;
#else
  return ::fcntl(h, F_GETFD) != -1;
#endif
}

TEST_P(StreamTest, ValuesThatAreNotIssuedSocketsAreRefused) {
  hosthandles::Handle pipe_ends[2];
  ASSERT_TRUE(hosthandles::pipe_create(&pipe_ends[0], &pipe_ends[1]));
  for (std::int32_t fd : {pipe_ends[0], pipe_ends[1], 0, 1, 2, -1, 100000}) {
    SCOPED_TRACE(fd);
    const auto value = static_cast<std::uint32_t>(fd);
    EXPECT_EQ(call(kRecv, {value, kRecord, 16, 0}), -1);
    EXPECT_EQ(error(), kDspNotSocket);
    EXPECT_EQ(call(kListen, {value, 1}), -1);
    EXPECT_EQ(error(), kDspNotSocket);
    EXPECT_EQ(call(kCloseSocket, {value}), -1);
    EXPECT_EQ(error(), kDspNotSocket);
  }
  // The host's own descriptors were not closed.
  EXPECT_TRUE(still_open(pipe_ends[0]));
  EXPECT_TRUE(still_open(pipe_ends[1]));
  hosthandles::close(pipe_ends[0]);
  hosthandles::close(pipe_ends[1]);
}

TEST_P(StreamTest, ClosedSocketIsNoLongerUsable) {
  const std::int32_t s = open_socket(kDspStream);
  ASSERT_EQ(call(kCloseSocket, {u(s)}), 0);
  forget(s);
  EXPECT_EQ(call(kCloseSocket, {u(s)}), -1);
  EXPECT_EQ(error(), kDspNotSocket);
}

TEST_P(StreamTest, UnknownFamilyAndTypeReachTheHostAsMinusOne) {
  EXPECT_EQ(call(kSocket, {3, kDspStream, 0}), -1);
  EXPECT_EQ(error(), 20527u);  // address family not supported
  EXPECT_EQ(call(kSocket, {kDspInet, 6, 0}), -1);
#if defined(_WIN32)
  EXPECT_EQ(error(), kDspSocketTypeNotSupported);
#else
  EXPECT_EQ(error(), kDspEINVAL);
#endif
  EXPECT_EQ(call(kSocket, {kDspInet, kDspStream, 3}), -1);  // protocol outside the table
  EXPECT_NE(error(), 0u);
}

TEST_P(StreamTest, AddressesOutsideTheWindowMakeNoCall) {
  const Pair pair = connected_pair();
  dsp.put_string(kC, "data");
  ASSERT_EQ(call(kSend, {u(pair.client), kC, 4, 0}), 4);
  const std::uint32_t near_end = DspMemory::kEnd - 8;
  struct Case {
    const char* name;
    std::uint32_t opcode;
    std::vector<std::uint32_t> args;
  };
  const Case cases[] = {
      {"recv past the end", kRecv, {u(pair.server), near_end, 16, 0}},
      {"recv at 0", kRecv, {u(pair.server), 0, 16, 0}},
      {"send past the end", kSend, {u(pair.client), near_end, 9, 0}},
      {"connect record 0", kConnect, {u(pair.client), 0, 16}},
      {"connect record past the end", kConnect, {u(pair.client), near_end, 16}},
      {"bind record 0", kBind, {u(pair.client), 0, 16}},
      {"accept buffer past the end", kAccept, {u(pair.listener), near_end, 16}},
      {"getsockname length word 0", kGetSockName, {u(pair.client), kB, 0}},
      {"getsockopt length word past the end",
       kGetSockOpt,
       {u(pair.client), 0xFFFF, 0x1008, kB, DspMemory::kEnd - 2}},
      {"ioctl argument 0", kIoctlSocket, {u(pair.client), 0x4004667F, 0}},
      {"gethostname past the end", kGetHostName, {near_end, 64}},
      {"inet_addr at 0", kInetAddr, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call(c.opcode, c.args), -1);
    EXPECT_EQ(error(), kDspEFAULT);
    EXPECT_EQ(state(), 1u);
  }
  // Nothing was taken off the connection.
  EXPECT_EQ(call(kRecv, {u(pair.server), kRecord, 64, 0}), 4);
}

TEST_P(StreamTest, LengthWordOfGetsocknameIsRawAndOverwritten) {
  const std::int32_t s = open_socket(kDspStream);
  bind_loopback(s);
  put_raw32(kC, 64);
  ASSERT_EQ(call(kGetSockName, {u(s), kB, kC}), 0);
  EXPECT_EQ(get_raw32(kC), sizeof(sockaddr_in));
  EXPECT_EQ(host_sockaddr_at(kB).sin_family, AF_INET);
}

// A node reaches only its own sockets: on another node a socket is no socket at
// all, and its owner still has it.
TEST_P(StreamTest, AnotherNodesSocketIsNotASocketThere) {
  const std::int32_t s = open_socket(kDspStream);
  DspMemory other(GetParam());
  ASSERT_TRUE(fake::register_node(kNode + 1, other));
  const struct {
    std::uint32_t opcode;
    std::uint32_t args[2];
  } cases[] = {{kListen, {u(s), 1}}, {kSend, {u(s), 0}}, {kCloseSocket, {u(s), 0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.opcode);
    for (std::uint32_t offset = 0; offset < 84; offset += 4) other.put32(kBlock + offset, 0);
    other.put32(kBlock + fake::word::opcode, c.opcode);
    other.put32(kBlock + fake::word::arg(1), c.args[0]);
    other.put32(kBlock + fake::word::arg(2), c.args[1]);
    RPCServ_serve(message_word(kBlock), kNode + 1);
    EXPECT_EQ(static_cast<std::int32_t>(other.get32(kBlock + fake::word::result)), -1);
    EXPECT_EQ(other.get32(kBlock + fake::word::error), kDspNotSocket);
  }
  ASSERT_NE(bind_loopback(s), 0);
  EXPECT_EQ(call(kListen, {u(s), 1}), 0) << "error " << error();
}

INSTANTIATE_BOTH_ORDERS(StreamTest);

}  // namespace
}  // namespace sockets_test
