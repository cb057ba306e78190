// The table of descriptors issued to DSP programs: refusal of everything else,
// closing without confusing a reused number, deferred close while in use.
// Before the OS headers, whose st_atime, st_mtime and st_ctime macros would
// rename HostStat's fields.
#include "platform/acting_node.h"
#include "platform/descriptor_table.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/host_stat.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host_descriptors.h"
#include "tests/common/portable.h"

namespace {

using hostfd::is_open;
using platform::DescriptorKind;

// A descriptor of the host program's own, never issued to a DSP program.
class HostPipe : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(hostfd::pipe(ends_)); }
  void TearDown() override {
    hostfd::close(ends_[0]);
    hostfd::close(ends_[1]);
  }
  int ends_[2] = {-1, -1};
};

TEST_F(HostPipe, EveryOperationRefusesADescriptorThatWasNotIssued) {
  ASSERT_EQ(hostfd::write(ends_[1], "data", 4), 4);
  char buffer[8];
  platform::HostStat st;
  st.st_size = 77;

  struct Case {
    const char* name;
    std::int32_t (*call)(int fd, char* buffer, platform::HostStat* st);
  };
  const Case cases[] = {
      {"read", [](int fd, char* b, platform::HostStat*) { return platform::file_read(fd, b, 4); }},
      {"write", [](int fd, char* b, platform::HostStat*) { return platform::file_write(fd, b, 4); }},
      {"lseek", [](int fd, char*, platform::HostStat*) { return platform::file_lseek(fd, 0, 0); }},
      {"fstat", [](int fd, char*, platform::HostStat* s) { return platform::file_fstat(fd, s); }},
      {"untranslated", [](int fd, char*, platform::HostStat*) { return platform::file_set_untranslated(fd); }},
      {"close", [](int fd, char*, platform::HostStat*) { return platform::file_close(fd); }},
  };
  for (int fd : ends_) {
    for (const Case& c : cases) {
      errno = 0;
      EXPECT_EQ(c.call(fd, buffer, &st), -1) << c.name << " on " << fd;
      EXPECT_EQ(errno, EBADF) << c.name << " on " << fd;
    }
    errno = 0;
    EXPECT_EQ(platform::file_isatty(fd), 0);
    EXPECT_EQ(errno, EBADF);
  }
  EXPECT_EQ(st.st_size, 77);
  // Nothing was read, and nothing was closed.
  EXPECT_TRUE(is_open(ends_[0]));
  EXPECT_TRUE(is_open(ends_[1]));
  ASSERT_EQ(hostfd::read(ends_[0], buffer, sizeof buffer), 4);
}

TEST_F(HostPipe, NegativeAndHugeNumbersAreRefused) {
  for (std::int32_t fd : {-1, -2, 0x5A5A5A, 0x7FFFFFFF}) {
    errno = 0;
    char b[1];
    EXPECT_EQ(platform::file_read(fd, b, 1), -1);
    EXPECT_EQ(errno, EBADF);
  }
  EXPECT_FALSE(platform::descriptor_issue(-1, DescriptorKind::file));
}

TEST_F(HostPipe, KindsAreKeptApart) {
  ASSERT_TRUE(platform::descriptor_issue(ends_[1], DescriptorKind::socket));
  EXPECT_TRUE(platform::descriptor_is_issued(ends_[1], DescriptorKind::socket));
  EXPECT_FALSE(platform::descriptor_is_issued(ends_[1], DescriptorKind::file));
  errno = 0;
  EXPECT_EQ(platform::file_write(ends_[1], "x", 1), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(platform::descriptor_close(ends_[1], DescriptorKind::file), -1);
  EXPECT_TRUE(is_open(ends_[1]));
  EXPECT_TRUE(platform::descriptor_release(ends_[1]));
  EXPECT_FALSE(platform::descriptor_is_issued(ends_[1], DescriptorKind::socket));
  EXPECT_FALSE(platform::descriptor_release(ends_[1]));
}

// Where files and sockets share one numbering, a number issued again under the
// other kind was closed behind the table's back, and the old entry must not let
// file operations reach the socket that now holds it. On Windows the two are
// numbered apart and each keeps its entry.
TEST_F(HostPipe, ANumberReissuedUnderTheOtherKindReplacesTheIdleEntry) {
  ASSERT_TRUE(platform::descriptor_issue(ends_[1], DescriptorKind::file));
  ASSERT_TRUE(platform::descriptor_issue(ends_[1], DescriptorKind::socket));
  EXPECT_TRUE(platform::descriptor_is_issued(ends_[1], DescriptorKind::socket));
#if defined(_WIN32)
  EXPECT_TRUE(platform::descriptor_is_issued(ends_[1], DescriptorKind::file));
  EXPECT_TRUE(platform::descriptor_release(ends_[1]));
#else
  EXPECT_FALSE(platform::descriptor_is_issued(ends_[1], DescriptorKind::file));
#endif
  EXPECT_TRUE(platform::descriptor_release(ends_[1]));
  EXPECT_FALSE(platform::descriptor_release(ends_[1]));
}

// The probe's answer is kept with the entry: asked once per issue, asked again
// for the number issued anew, never for a number that is not issued.
std::atomic<int> g_probes{0};
std::atomic<bool> g_probe_answer{false};
bool counting_probe(std::int32_t) {
  ++g_probes;
  return g_probe_answer.load();
}

TEST_F(HostPipe, WhetherADescriptorMayWaitIsAskedOncePerIssue) {
  g_probes = 0;
  EXPECT_FALSE(platform::descriptor_may_wait(ends_[0], DescriptorKind::file, counting_probe));
  EXPECT_EQ(g_probes.load(), 0) << "probed a number that was not issued";
  ASSERT_TRUE(platform::descriptor_issue(ends_[0], DescriptorKind::file));
  g_probe_answer = true;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(platform::descriptor_may_wait(ends_[0], DescriptorKind::file, counting_probe));
  EXPECT_EQ(g_probes.load(), 1);
  {
    const platform::ActingNode other(3);  // another node's request: the kept answer is not its own
    errno = 0;
    EXPECT_FALSE(platform::descriptor_may_wait(ends_[0], DescriptorKind::file, counting_probe));
    EXPECT_EQ(errno, EBADF);
  }
  EXPECT_FALSE(platform::descriptor_may_wait(ends_[0], DescriptorKind::socket, counting_probe));
  // The same number issued again (closed behind the table's back and reused) is asked anew.
  g_probe_answer = false;
  ASSERT_TRUE(platform::descriptor_release(ends_[0]));
  ASSERT_TRUE(platform::descriptor_issue(ends_[0], DescriptorKind::file));
  EXPECT_FALSE(platform::descriptor_may_wait(ends_[0], DescriptorKind::file, counting_probe));
  EXPECT_FALSE(platform::descriptor_may_wait(ends_[0], DescriptorKind::file, counting_probe));
  EXPECT_EQ(g_probes.load(), 2);
  EXPECT_TRUE(platform::descriptor_release(ends_[0]));
}

TEST_F(HostPipe, IssuingTwiceWhileInUseIsRefused) {
  ASSERT_TRUE(platform::descriptor_issue(ends_[0], DescriptorKind::file));
  {
    platform::DescriptorUse use(ends_[0], DescriptorKind::file);
    ASSERT_TRUE(use);
    EXPECT_FALSE(platform::descriptor_issue(ends_[0], DescriptorKind::file));
#if defined(_WIN32)
    // Files and sockets are two numberings on Windows: the number as a socket
    // is an entry of its own, which a release without a kind takes.
    EXPECT_TRUE(platform::descriptor_issue(ends_[0], DescriptorKind::socket));
    EXPECT_TRUE(platform::descriptor_release(ends_[0]));
#else
    EXPECT_FALSE(platform::descriptor_issue(ends_[0], DescriptorKind::socket));
#endif
    EXPECT_FALSE(platform::descriptor_release(ends_[0]));
  }
  EXPECT_TRUE(platform::descriptor_release(ends_[0]));
}

TEST_F(HostPipe, ACloseWhileInUseIsDeferredToTheLastUser) {
  int fd = hostfd::dup(ends_[0]);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(platform::descriptor_issue(fd, DescriptorKind::file));
  {
    platform::DescriptorUse use(fd, DescriptorKind::file);
    ASSERT_TRUE(use);
    EXPECT_EQ(platform::file_close(fd), 0);
    // Refused for new operations at once, yet the number stays taken.
    EXPECT_FALSE(platform::descriptor_is_issued(fd, DescriptorKind::file));
    EXPECT_EQ(platform::file_close(fd), -1);
    EXPECT_TRUE(is_open(fd));
  }
  EXPECT_FALSE(is_open(fd));
}

// Small numbers have entries that uses reach without the table's lock, large
// ones are looked up under it: both behave alike.
constexpr int kLargeNumber = 2000;

int copy_numbered(int fd, bool large) { return large ? hostfd::dup_at(fd, kLargeNumber) : hostfd::dup(fd); }

TEST_F(HostPipe, ACloseWhileInUseIsDeferredToTheLastUserForSmallAndLargeNumbers) {
  for (bool large : {false, true}) {
    const int fd = copy_numbered(ends_[0], large);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(platform::descriptor_issue(fd, DescriptorKind::file));
    {
      platform::DescriptorUse first(fd, DescriptorKind::file);
      platform::DescriptorUse second(fd, DescriptorKind::file);
      ASSERT_TRUE(first && second);
      EXPECT_EQ(platform::file_close(fd), 0);
      EXPECT_TRUE(first.closing());
      EXPECT_FALSE(platform::DescriptorUse(fd, DescriptorKind::file)) << fd;
      EXPECT_FALSE(platform::descriptor_issue(fd, DescriptorKind::file)) << fd;
      EXPECT_FALSE(platform::descriptor_release(fd)) << fd;
      EXPECT_TRUE(is_open(fd));
    }
    EXPECT_FALSE(is_open(fd)) << fd;
    // The number is free for a new issue.
    ASSERT_EQ(copy_numbered(ends_[0], large), fd);
    ASSERT_TRUE(platform::descriptor_issue(fd, DescriptorKind::file));
    EXPECT_EQ(platform::file_close(fd), 0);
    EXPECT_FALSE(is_open(fd));
  }
}

// Uses end without the table's lock: whichever ends last, the use or the close
// that found it, closes the number exactly once, and never under a use.
TEST_F(HostPipe, UsesEndingWhileTheDescriptorIsClosedLeaveItClosedOnceAndOnlyAfterTheLastUse) {
  constexpr int kRounds = 300;
  constexpr int kUsers = 3;
  for (bool large : {false, true}) {
    std::atomic<int> closed_under_a_use{0};
    for (int round = 0; round < kRounds; ++round) {
      const int fd = copy_numbered(ends_[0], large);
      ASSERT_GE(fd, 0);
      ASSERT_TRUE(platform::descriptor_issue(fd, DescriptorKind::file));
      std::atomic<int> ready{0};
      std::vector<std::thread> users;
      for (int u = 0; u < kUsers; ++u) {
        users.emplace_back([&] {
          ready.fetch_add(1);
          for (int i = 0; i < 20; ++i) {
            platform::DescriptorUse use(fd, DescriptorKind::file);
            if (!use) return;
            if (!is_open(fd)) closed_under_a_use.fetch_add(1);
          }
        });
      }
      while (ready.load() < kUsers) std::this_thread::yield();
      EXPECT_EQ(platform::descriptor_close(fd, DescriptorKind::file), 0);
      for (std::thread& user : users) user.join();
      ASSERT_FALSE(is_open(fd)) << "round " << round;
      EXPECT_FALSE(platform::descriptor_is_issued(fd, DescriptorKind::file));
    }
    EXPECT_EQ(closed_under_a_use.load(), 0) << (large ? "large" : "small");
  }
}

// A number closed and issued again to another node while a node's thread keeps
// starting uses of it: a use that starts holds the issue of its own node, never
// the next one.
TEST_F(HostPipe, AUseNeverStartsOnTheNextIssueOfTheNumberToAnotherNode) {
  constexpr int kRounds = 400;
  std::atomic<int> number{-1};
  std::atomic<int> current_owner{-1};  // set before each issue, while no use can hold the number
  std::atomic<bool> done{false};
  std::atomic<int> foreign_uses{0}, own_uses{0};
  std::thread user([&] {
    const platform::ActingNode acting(1);
    while (!done.load()) {
      platform::DescriptorUse use(number.load(), DescriptorKind::file);
      if (!use) continue;
      (current_owner.load() == 1 ? own_uses : foreign_uses).fetch_add(1);
    }
  });
  for (int round = 0; round < kRounds; ++round) {
    const std::int32_t owner = 1 + round % 2;
    const int fd = hostfd::dup(ends_[0]);
    ASSERT_GE(fd, 0);
    current_owner.store(owner);
    {
      const platform::ActingNode acting(owner);
      ASSERT_TRUE(platform::descriptor_issue(fd, DescriptorKind::file));
    }
    number.store(fd);
    for (int spin = 0; spin < 200; ++spin) std::this_thread::yield();
    ASSERT_EQ(platform::descriptor_close(fd, DescriptorKind::file), 0);
    // A deferred close is done by the user's last use; the number is free once it is.
    while (is_open(fd)) std::this_thread::yield();
  }
  done.store(true);
  user.join();
  EXPECT_EQ(foreign_uses.load(), 0);
  EXPECT_GT(own_uses.load(), 0);
}

// The operation's errors are read after its use of the descriptor ends, so the
// end of the use keeps them: also when it waits for the table, held by a close
// that waits for it, and then closes the descriptor itself.
std::atomic<bool> g_table_held{false};
void hold_the_table(std::int32_t) {
  g_table_held = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

TEST_F(HostPipe, TheEndOfAUseKeepsTheOperationsErrors) {
  constexpr std::int32_t kConnectionReset = 10054;  // a socket code: errno on Linux
  const int fd = hostfd::dup(ends_[0]);
  ASSERT_TRUE(platform::descriptor_issue(fd, DescriptorKind::file));
  g_table_held = false;
  std::atomic<bool> in_use{false};
  int errno_left = 0, errno_after = 0, socket_error_after = 0;
  std::thread user([&] {
    {
      platform::DescriptorUse use(fd, DescriptorKind::file);
      in_use = true;
      while (!g_table_held) std::this_thread::yield();
      platform::set_errno(kConnectionReset);  // as a failed operation leaves them
      errno_left = errno;
    }
    errno_after = errno;
    socket_error_after = platform::last_socket_error();
  });
  while (!in_use) std::this_thread::yield();
  EXPECT_EQ(platform::descriptor_close_waking(fd, DescriptorKind::file, hold_the_table), 0);
  user.join();
  EXPECT_FALSE(is_open(fd));
  EXPECT_EQ(socket_error_after, kConnectionReset);
  EXPECT_EQ(errno_after, errno_left);
}

// A node's descriptors go when the node goes: only those of its own and of the
// kind asked for, one in use once its last user lets go, none twice.
TEST_F(HostPipe, DescriptorsOfAnOwnerAreClosedTogether) {
  struct Held {
    int fd;
    DescriptorKind kind;
    std::int32_t owner;
    bool closed;  // by closing owner 3's files
  };
  std::vector<Held> held = {{hostfd::dup(ends_[0]), DescriptorKind::file, 3, true},
                            {hostfd::dup(ends_[0]), DescriptorKind::file, 3, true},
                            {hostfd::dup(ends_[0]), DescriptorKind::file, 4, false},
                            {hostfd::dup(ends_[0]), DescriptorKind::socket, 3, false},
                            {hostfd::dup(ends_[0]), DescriptorKind::file, platform::kNoOwner, false}};
  for (const Held& h : held) {
    ASSERT_TRUE(platform::descriptor_issue(h.fd, h.kind));
    if (h.owner != platform::kNoOwner) {
      ASSERT_TRUE(platform::descriptor_set_owner(h.fd, h.kind, h.owner));
    }
  }
  EXPECT_FALSE(platform::descriptor_set_owner(ends_[1], DescriptorKind::file, 3)) << "never issued";
  // The quota's count: both kinds.
  EXPECT_EQ(platform::descriptor_count_owned(3), 3);
  EXPECT_EQ(platform::descriptor_count_owned(4), 1);
  {
    platform::DescriptorUse use(held[1].fd, DescriptorKind::file);
    errno = 0;
    EXPECT_EQ(platform::file_close_owned(3), 2);
    EXPECT_EQ(errno, 0);
    EXPECT_FALSE(is_open(held[0].fd));
    EXPECT_TRUE(is_open(held[1].fd)) << "closed by its last user";
    EXPECT_FALSE(platform::descriptor_is_issued(held[1].fd, DescriptorKind::file));
    EXPECT_EQ(platform::file_close_owned(3), 0) << "already closing";
    EXPECT_EQ(platform::descriptor_count_owned(3), 2) << "one closing still holds its file";
  }
  EXPECT_EQ(platform::descriptor_count_owned(3), 1);
  for (const Held& h : held) {
    EXPECT_EQ(is_open(h.fd), !h.closed) << h.fd;
    if (!h.closed) {
      EXPECT_TRUE(platform::descriptor_release(h.fd));
      hostfd::close(h.fd);
    }
  }
}

// Node 3's first registration was removed while one of its requests was still
// in service; the number that request knows now belongs to the node's next
// registration. The late request reaches none of it, the next one all of it.
TEST_F(HostPipe, ARequestOfAnEarlierRegistrationReachesNoneOfTheNodesNextOnes) {
  constexpr std::int32_t kNode = 3;
  constexpr std::uint32_t kEarlier = 7, kNext = 8;
  {
    const platform::ActingNode next(kNode, kNext);
    ASSERT_TRUE(platform::descriptor_issue(ends_[1], DescriptorKind::file));
    ASSERT_TRUE(platform::descriptor_set_owner(ends_[1], DescriptorKind::file, kNode));
  }
  char byte = 'x';
  {
    const platform::ActingNode late(kNode, kEarlier);
    struct Case {
      const char* name;
      std::int32_t (*call)(int fd, char* byte);
    };
    const Case cases[] = {
        {"write", [](int fd, char* b) { return platform::file_write(fd, b, 1); }},
        {"lseek", [](int fd, char*) { return platform::file_lseek(fd, 0, 0); }},
        {"close", [](int fd, char*) { return platform::file_close(fd); }},
    };
    for (const Case& c : cases) {
      errno = 0;
      EXPECT_EQ(c.call(ends_[1], &byte), -1) << c.name;
      EXPECT_EQ(errno, EBADF) << c.name;
    }
    EXPECT_FALSE(platform::descriptor_is_issued(ends_[1], DescriptorKind::file));
    // What the late request opened and could not claim is left to its owner.
    EXPECT_TRUE(platform::descriptor_owned_elsewhere(ends_[1], DescriptorKind::file));
  }
  EXPECT_TRUE(is_open(ends_[1]));
  {
    const platform::ActingNode next(kNode, kNext);
    EXPECT_FALSE(platform::descriptor_owned_elsewhere(ends_[1], DescriptorKind::file));
    EXPECT_EQ(platform::file_write(ends_[1], &byte, 1), 1);
  }
  {
    // A descriptor of nobody's (opened outside any request) is nobody else's.
    ASSERT_TRUE(platform::descriptor_issue(ends_[0], DescriptorKind::file));
    const platform::ActingNode late(kNode, kEarlier);
    EXPECT_FALSE(platform::descriptor_owned_elsewhere(ends_[0], DescriptorKind::file));
    EXPECT_TRUE(platform::descriptor_release(ends_[0]));
  }
  {
    // Outside requests, and for requests whose registration is not known,
    // the node's descriptors are the node's.
    const platform::ActingNode unknown(kNode);
    EXPECT_EQ(platform::file_write(ends_[1], &byte, 1), 1);
  }
  EXPECT_EQ(platform::file_write(ends_[1], &byte, 1), 1);
  EXPECT_EQ(platform::descriptor_count_owned(kNode), 1) << "the node's quota counts every registration's";
  EXPECT_TRUE(platform::descriptor_release(ends_[1]));
}

// A file of `content` in a directory of the test's own, removed with it.
class TempFile {
 public:
  explicit TempFile(const char* content) : dir_(testenv::make_temp_directory("crt_descriptor_")) {
    path_ = (std::filesystem::path(dir_) / "f").string();
    std::ofstream(path_, std::ios::binary) << content;
  }
  ~TempFile() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  const char* path() const { return path_.c_str(); }

 private:
  std::string dir_, path_;
};

TEST(DescriptorTable, AClosedNumberReusedByTheNextOpenIsTheNewFile) {
  TempFile file("");
  const char* path = file.path();
  std::int32_t first = platform::file_open(path, platform::host_open::kReadOnly, 0);
  ASSERT_GE(first, 0);
  EXPECT_EQ(platform::file_set_untranslated(first), platform::kTextMode);
  ASSERT_EQ(platform::file_close(first), 0);
  errno = 0;
  EXPECT_EQ(platform::file_set_untranslated(first), -1);
  EXPECT_EQ(errno, EBADF);
  std::int32_t second = platform::file_open(path, platform::host_open::kReadOnly, 0);
  ASSERT_EQ(second, first);  // the lowest free number is handed out
  EXPECT_EQ(platform::file_set_untranslated(second), platform::kTextMode);
  EXPECT_EQ(platform::file_close(second), 0);
}

// Opens, reads and closes race with each other; every descriptor a thread issues
// stays its own until it closes it.
TEST(DescriptorTable, ConcurrentOpenReadCloseKeepEachFileApart) {
  TempFile file("abcd");
  const char* path = file.path();
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        std::int32_t fd = platform::file_open(path, platform::host_open::kReadOnly, 0);
        char b[4];
        if (fd < 0 || platform::file_read(fd, b, 4) != 4 || platform::file_close(fd) != 0) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
