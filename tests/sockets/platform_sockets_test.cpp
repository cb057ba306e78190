// The platform's socket layer beneath the services: the wait on sets for any
// descriptor number, and what every socket is opened with.
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/resource.h>
#endif

#include <gtest/gtest.h>

#include "platform/descriptor_table.h"
#include "platform/socket_layer.h"
#include "platform/sockets.h"
#include "socket_fixture.h"

namespace {

using platform::SocketSet;

// Linux only: a Windows fd_set lists handles, with no limit on their values.
#if !defined(_WIN32)
constexpr int kHighDescriptor = 1500;  // beyond what an fd_set can hold

// Makes sure `fd` can be used as a descriptor number, raising the soft limit to the hard one if
// need be. Numbers run up to the limit minus one, so a limit of 1500 does not allow 1500. A raised
// limit stays in force for the rest of the process.
bool allow_descriptor(int fd) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur > static_cast<rlim_t>(fd)) return true;
  if (limit.rlim_max <= static_cast<rlim_t>(fd)) return false;
  limit.rlim_cur = limit.rlim_max;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

TEST(PlatformSockets, SelectWatchesDescriptorsAboveTheFdSetLimit) {
  if (!allow_descriptor(kHighDescriptor)) GTEST_SKIP() << "descriptor limit too low";
  const std::int32_t opened = platform::socket_open(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(opened, 0);
  // Gives the lowest free number from 1500 up, referring to the same open socket as `opened`.
  const int high = fcntl(opened, F_DUPFD_CLOEXEC, kHighDescriptor);
  ASSERT_GE(high, kHighDescriptor);
  // The duplicate comes from fcntl rather than socket_open, so the test enters it in the
  // descriptor table itself.
  ASSERT_TRUE(platform::descriptor_issue(high, platform::DescriptorKind::socket));

  sockets_test::bound_waits(high);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose; socket_getsockname then reads back the port the peer sends to.
  ASSERT_EQ(platform::socket_bind(high, &address, sizeof(address)), 0);
  std::uint32_t length = sizeof(address);
  ASSERT_EQ(platform::socket_getsockname(high, &address, &length), 0);
  sockets_test::HostSocket peer(SOCK_DGRAM);
  ASSERT_EQ(peer.send_to(ntohs(address.sin_port), "x"), 1);

  SocketSet read{};
  read.count = 2;
  read.sockets[0] = opened;  // the same socket under its low number
  read.sockets[1] = high;
  const platform::SocketTimeout limit{sockets_test::kWaitSeconds, 0};
  // One datagram makes the socket readable under both numbers, and each set entry counts by
  // itself, so the answer is 2.
  EXPECT_EQ(platform::socket_select(&read, nullptr, nullptr, &limit), 2);
  EXPECT_EQ(read.count, 2u);
  EXPECT_EQ(read.sockets[1], high);
  // Closing the high number leaves the socket open under the low one, so both closes must succeed.
  EXPECT_EQ(platform::socket_close(high), 0);
  EXPECT_EQ(platform::socket_close(opened), 0);
}
#endif

// Fills all three sets to capacity with the same sockets. The call returns the ready entries
// summed over the sets and cuts each set down to its ready ones, so the whole count comes from the
// write set.
TEST(PlatformSockets, SelectOnFullSets) {
  std::int32_t sockets[platform::kSocketSetCapacity];
  for (std::int32_t& s : sockets) {
    s = platform::socket_open(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
  }
  SocketSet read{}, write{}, except{};
  read.count = write.count = except.count = platform::kSocketSetCapacity;
  for (std::uint32_t i = 0; i < platform::kSocketSetCapacity; ++i)
    read.sockets[i] = write.sockets[i] = except.sockets[i] = sockets[i];
  // A zero time-out makes this a poll that returns at once.
  const platform::SocketTimeout limit{0, 0};
  // Unbound datagram sockets: all writable, none readable.
  EXPECT_EQ(platform::socket_select(&read, &write, &except, &limit),
            static_cast<std::int32_t>(platform::kSocketSetCapacity));
  EXPECT_EQ(read.count, 0u);
  EXPECT_EQ(write.count, platform::kSocketSetCapacity);
  EXPECT_EQ(except.count, 0u);
  for (std::int32_t s : sockets) EXPECT_EQ(platform::socket_close(s), 0);
}

// A socket is issued under its own kind only: the same number does not pass as a file, and closing
// it takes it out of the table.
TEST(PlatformSockets, SocketsAreNotInheritedAndIssued) {
  const std::int32_t s = platform::socket_open(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  EXPECT_FALSE(sockets_test::inherited_by_children(s));
  EXPECT_TRUE(platform::descriptor_is_issued(s, platform::DescriptorKind::socket));
  EXPECT_FALSE(platform::descriptor_is_issued(s, platform::DescriptorKind::file));
  EXPECT_EQ(platform::socket_close(s), 0);
  EXPECT_FALSE(platform::descriptor_is_issued(s, platform::DescriptorKind::socket));
}

// The start is paired with a cleanup, so the test leaves no extra start behind.
TEST(PlatformSockets, LayerStartAndCleanupSucceed) {
  EXPECT_TRUE(platform::socket_layer_start());
  EXPECT_EQ(platform::socket_layer_cleanup(), 0);
}

}  // namespace
