// The translation of the DSP's socket numbering: the tables themselves, and
// options set and read through the services on real sockets.
#if !defined(_WIN32)
#include <netinet/in.h>
#include <netinet/tcp.h>
#endif

#include "rpcserv/socket_tables.h"
#include "socket_fixture.h"

namespace sockets_test {
namespace {

using rpcserv::sockets::host_option;

// Windows Sockets have SO_USELOOPBACK (though they do not support it); Linux
// has no such option.
#if defined(_WIN32)
constexpr int kHostUseLoopback = SO_USELOOPBACK;
#else
// On Linux the 0x0040 row of the options table below then expects -1, the same answer as for a
// name that is in no table.
constexpr int kHostUseLoopback = -1;
#endif
constexpr int kLowDelay = 0x10;  // IPTOS_LOWDELAY

// The DSP's side is written as plain numbers and the host's side as the host's own constants,
// whose values differ between systems. A number with no counterpart must give -1.
TEST(SocketTables, FamiliesTypesAndProtocols) {
  using namespace rpcserv::sockets;
  EXPECT_EQ(host_family(1), AF_UNIX);
  EXPECT_EQ(host_family(2), AF_INET);
  // 10 is AF_INET6 on Linux and 23 is AF_INET6 on Windows, so a host's own family number must not
  // slip through untranslated.
  for (std::uint32_t other : {0u, 3u, 10u, 23u, 0xFFFFFFFFu}) EXPECT_EQ(host_family(other), -1);
  // The order matters: DSP type n is checked against entry n - 1, so 3 must give SOCK_RAW.
  const int types[] = {SOCK_STREAM, SOCK_DGRAM, SOCK_RAW, SOCK_RDM, SOCK_SEQPACKET};
  for (std::uint32_t dsp = 1; dsp <= 5; ++dsp) EXPECT_EQ(host_type(dsp), types[dsp - 1]);
  // 0x80001 has the valid type 1 in its low bits. It is still refused, so extra bits are not
  // masked away as they are for message flags.
  for (std::uint32_t other : {0u, 6u, 0x80001u}) EXPECT_EQ(host_type(other), -1);
  const struct {
    std::uint32_t dsp;
    int host;
  } protocols[] = {{0, IPPROTO_IP},  {1, IPPROTO_ICMP}, {2, IPPROTO_IGMP},
                   {6, IPPROTO_TCP}, {17, IPPROTO_UDP}, {255, IPPROTO_RAW}};
  for (const auto& p : protocols) EXPECT_EQ(host_protocol(p.dsp), p.host);
  // 256 would become 0, a valid protocol, if the number were cut to eight bits.
  for (std::uint32_t other : {3u, 41u, 256u}) EXPECT_EQ(host_protocol(other), -1);
  EXPECT_EQ(dsp_family(AF_INET), 2u);
}

TEST(SocketTables, MessageFlagsKeepThreeBits) {
  using rpcserv::sockets::host_message_flags;
  // Unknown bits are dropped without an error: of 0xFF only 1, 2 and 4 remain, and 8 alone leaves
  // 0.
  EXPECT_EQ(host_message_flags(0xFF), MSG_OOB | MSG_PEEK | MSG_DONTROUTE);
  EXPECT_EQ(host_message_flags(8), 0);
  EXPECT_EQ(host_message_flags(0xFFFFFFF8), 0);
  EXPECT_EQ(host_message_flags(2), MSG_PEEK);
  EXPECT_EQ(host_message_flags(5), MSG_OOB | MSG_DONTROUTE);
}

TEST(SocketTables, OptionNamesByLevel) {
  // A known level is translated even when the name is not, so such rows expect a real level with
  // name -1. An unknown level gives -1 for both, as for 0xFFFE, one below the socket level.
  const struct {
    std::uint32_t level, name;
    int host_level, host_name;
  } cases[] = {
      {0xFFFF, 0x0001, SOL_SOCKET, SO_DEBUG},
      {0xFFFF, 0x0002, SOL_SOCKET, SO_ACCEPTCONN},
      {0xFFFF, 0x0004, SOL_SOCKET, SO_REUSEADDR},
      {0xFFFF, 0x0008, SOL_SOCKET, SO_KEEPALIVE},
      {0xFFFF, 0x0010, SOL_SOCKET, SO_DONTROUTE},
      {0xFFFF, 0x0020, SOL_SOCKET, SO_BROADCAST},
      {0xFFFF, 0x0040, SOL_SOCKET, kHostUseLoopback},
      {0xFFFF, 0x0080, SOL_SOCKET, SO_LINGER},
      {0xFFFF, 0x0100, SOL_SOCKET, SO_OOBINLINE},
      {0xFFFF, 0x1001, SOL_SOCKET, SO_SNDBUF},
      {0xFFFF, 0x1002, SOL_SOCKET, SO_RCVBUF},
      {0xFFFF, 0x1003, SOL_SOCKET, SO_SNDLOWAT},
      {0xFFFF, 0x1004, SOL_SOCKET, SO_RCVLOWAT},
      {0xFFFF, 0x1005, SOL_SOCKET, SO_SNDTIMEO},
      {0xFFFF, 0x1006, SOL_SOCKET, SO_RCVTIMEO},
      {0xFFFF, 0x1007, SOL_SOCKET, SO_ERROR},
      {0xFFFF, 0x1008, SOL_SOCKET, SO_TYPE},
      {0xFFFF, 0x0003, SOL_SOCKET, -1},
      {0xFFFF, 0x1009, SOL_SOCKET, -1},
      {0, 1, IPPROTO_IP, IP_OPTIONS},
      {0, 3, IPPROTO_IP, IP_TOS},
      {0, 4, IPPROTO_IP, IP_TTL},
      {0, 9, IPPROTO_IP, IP_MULTICAST_IF},
      {0, 10, IPPROTO_IP, IP_MULTICAST_TTL},
      {0, 11, IPPROTO_IP, IP_MULTICAST_LOOP},
      {0, 12, IPPROTO_IP, IP_ADD_MEMBERSHIP},
      {0, 13, IPPROTO_IP, IP_DROP_MEMBERSHIP},
      {0, 2, IPPROTO_IP, -1},
      {0, 5, IPPROTO_IP, -1},
      {0, 8, IPPROTO_IP, -1},
      {0, 14, IPPROTO_IP, -1},
      {0, 0, IPPROTO_IP, -1},
      {0, 0xFFFFFFFF, IPPROTO_IP, -1},
      {6, 1, IPPROTO_TCP, TCP_NODELAY},
      {6, 2, IPPROTO_TCP, -1},
      {17, 1, IPPROTO_UDP, -1},
      {1, 1, IPPROTO_ICMP, -1},
      {255, 1, IPPROTO_RAW, -1},
      {3, 1, -1, -1},
      {0xFFFE, 4, -1, -1},
  };
  for (const auto& c : cases) {
    // The trace prints both numbers in decimal: 0xFFFF with 0x1001 appears as 65535/4097.
    SCOPED_TRACE(::testing::Message() << c.level << "/" << c.name);
    const auto option = host_option(c.level, c.name);
    EXPECT_EQ(option.level, c.host_level);
    EXPECT_EQ(option.name, c.host_name);
  }
}

class OptionTest : public SocketTest {
 protected:
  static std::uint32_t u(std::int32_t s) { return static_cast<std::uint32_t>(s); }

  // The value goes through DSP memory at kC, where the tests of reading keep their length word, so
  // a call here overwrites that word.
  std::int32_t set_option(std::int32_t s, std::uint32_t level, std::uint32_t name, int value) {
    put_raw32(kC, static_cast<std::uint32_t>(value));
    return call(kSetSockOpt, {u(s), level, name, kC, 4});
  }
  // The host's refusal of an option it does not have. Wine refuses every
  // option at the UDP level, which it does not know, as an invalid argument.
  void expect_no_such_option(std::uint32_t level) {
#if defined(_WIN32)
    if (level == 17 && error() == kDspEINVAL) return;
#endif
    // This reads the last error, so it has to follow the failed call before another request is
    // made.
    EXPECT_EQ(error(), kDspNoProtocolOption) << "level " << level;
  }
  // Asks the host directly, past the services, so a wrong translation in setting an option cannot
  // be hidden by the same mistake in reading it.
  static int host_option_value(std::int32_t s, int level, int name) {
    // If the host writes nothing, this number remains, and it matches neither the 0x10 nor the 33
    // expected below.
    int value = -12345;
    socklen_t length = sizeof(value);
    ::getsockopt(host_handle(s), level, name, reinterpret_cast<char*>(&value), &length);
    return value;
  }
};

TEST_P(OptionTest, SetAtEachLevelReachesTheHostsOption) {
  const std::int32_t s = open_socket(kDspStream);
  EXPECT_EQ(set_option(s, 0xFFFF, 0x0004, 1), 0) << error();
  // A switch that is on may read back as any non-zero number, so it is not compared with 1.
  EXPECT_NE(host_option_value(s, SOL_SOCKET, SO_REUSEADDR), 0);
  EXPECT_EQ(set_option(s, 0, 3, kLowDelay), 0) << error();
  // On Linux IP_TOS is 1 and IP_TTL is 2, so the DSP's names 3 and 4 reach them only by
  // translation.
  EXPECT_EQ(host_option_value(s, IPPROTO_IP, IP_TOS), kLowDelay);
  EXPECT_EQ(set_option(s, 0, 4, 33), 0) << error();
  EXPECT_EQ(host_option_value(s, IPPROTO_IP, IP_TTL), 33);
  EXPECT_EQ(set_option(s, 6, 1, 1), 0) << error();
  EXPECT_NE(host_option_value(s, IPPROTO_TCP, TCP_NODELAY), 0);
}

TEST_P(OptionTest, NamesOutsideTheLevelsTableFailWithTheHostsError) {
  const std::int32_t s = open_socket(kDspDgram);
  // The levels here are all known, and only the names fail. On Windows 0x0040 does have a host
  // name, and it is the host that refuses the option.
  const struct {
    std::uint32_t level, name;
  } cases[] = {{17, 1}, {6, 2}, {0, 2}, {0xFFFF, 0x0040}, {0xFFFF, 0x2000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.level << "/" << c.name);
    EXPECT_EQ(set_option(s, c.level, c.name, 1), -1);
    expect_no_such_option(c.level);
  }
}

TEST_P(OptionTest, GetReturnsTheValueAndLengthRaw) {
  const std::int32_t s = open_socket(kDspDgram);
  // The room offered is 8 bytes but the value takes 4. The filled second word shows whether
  // anything is written past the value.
  put_raw32(kB, 0xDDDDDDDD);
  put_raw32(kB + 4, 0xDDDDDDDD);
  // The word at kC holds the room on the way in and the value's length on the way out.
  put_raw32(kC, 8);
  EXPECT_EQ(call(kGetSockOpt, {u(s), 0xFFFF, 0x1008, kB, kC}), 0) << error();
  EXPECT_EQ(get_raw32(kB), static_cast<std::uint32_t>(SOCK_DGRAM));
#if defined(_WIN32)
  // Windows gives the value's length; Wine leaves the room's.
  EXPECT_TRUE(get_raw32(kC) == 4u || get_raw32(kC) == 8u) << get_raw32(kC);
#else
  EXPECT_EQ(get_raw32(kC), 4u);
#endif
  EXPECT_EQ(get_raw32(kB + 4), 0xDDDDDDDDu);
  // A failure leaves the length word as it was.
  put_raw32(kC, 8);
  EXPECT_EQ(call(kGetSockOpt, {u(s), 17, 1, kB, kC}), -1);
  expect_no_such_option(17);
  EXPECT_EQ(get_raw32(kC), 8u);
}

TEST_P(OptionTest, ValueBufferIsCheckedForItsLength) {
  const std::int32_t s = open_socket(kDspDgram);
  // The buffer starts inside memory, but its 4 bytes would run 2 past the end.
  EXPECT_EQ(call(kSetSockOpt, {u(s), 0xFFFF, 4, DspMemory::kEnd - 2, 4}), -1);
  EXPECT_EQ(error(), kDspEFAULT);
  // SO_TYPE needs only 4 bytes, yet the whole stated room is checked: 0x1000 bytes from 0x800
  // before the end do not fit.
  put_raw32(kC, 0x1000);
  EXPECT_EQ(call(kGetSockOpt, {u(s), 0xFFFF, 0x1008, DspMemory::kEnd - 0x800, kC}), -1);
  EXPECT_EQ(error(), kDspEFAULT);
  EXPECT_EQ(get_raw32(kC), 0x1000u);
}

// The TEST_P bodies above run only through an instantiation such as this one.
INSTANTIATE_BOTH_ORDERS(OptionTest);

}  // namespace
}  // namespace sockets_test
