// The fuzz targets' guards must hold, or a fuzz run that finds nothing proves
// nothing: a step out of the window faults, and a sandboxed process changes
// nothing outside its scratch tree and reaches no outside socket.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/support/guarded_window.h"
#include "fuzz/support/sandbox.h"

namespace {

using crt_fuzz::GuardedWindow;

TEST(GuardedWindow, HoldsContentsInWholePages) {
  const std::vector<std::uint8_t> contents = {1, 2, 3};
  const GuardedWindow window(10, contents);
  ASSERT_EQ(window.size(), GuardedWindow::page_size());
  EXPECT_EQ(window.data()[0], 1);
  EXPECT_EQ(window.data()[2], 3);
  EXPECT_EQ(window.data()[3], 0);
  EXPECT_EQ(window.data()[window.size() - 1], 0);

  // One byte over three pages needs a fourth page: its first byte is the last 7, and the byte
  // after it must still be zero.
  const std::vector<std::uint8_t> large(3 * GuardedWindow::page_size() + 1, 7);
  const GuardedWindow rounded(large.size(), large);
  EXPECT_EQ(rounded.size(), 4 * GuardedWindow::page_size());
  EXPECT_EQ(rounded.data()[large.size() - 1], 7);
  EXPECT_EQ(rounded.data()[large.size()], 0);
}

// The "fast" style forks without running the test program again, so the child inherits this very
// mapping. The accesses go through a volatile pointer, or the compiler could drop the read whose
// value is discarded.
TEST(GuardedWindowDeathTest, StepsPastEitherEndFault) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const GuardedWindow window(100);
  volatile std::uint8_t* data = window.data();
  const std::size_t size = window.size();
  // The 100 bytes were rounded up to a page, so index 100 would still lie inside; size() is the
  // first byte of the upper guard page.
  EXPECT_DEATH(data[size] = 1, "");
  EXPECT_DEATH((void)data[-1], "");
}

// Gives each test a fresh directory with two siblings: one to hand to the sandbox as its writable
// tree, and one beside it that must stay unchanged. The sandbox is entered in a child, so its
// read-only mounts do not hinder the removal in TearDown.
class Sandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/crt-sandbox-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    writable_ = root_ + "/writable";
    outside_ = root_ + "/outside";
    ASSERT_EQ(mkdir(writable_.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(outside_.c_str(), 0700), 0);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::string root_, writable_, outside_;
};

// On failure it returns straight after open(), so errno still holds the reason for the caller to
// test. A file that already exists counts as created, since O_EXCL is not given.
bool can_create(const std::string& path) {
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// In a child: enters the scratch sandbox from `writable` and says on stderr what
// does not hold. Returns the exit status.
int sandboxed_checks(const std::string& writable, const std::string& outside,
                     const sockaddr_in& listener) {
  if (chdir(writable.c_str()) != 0) return 2;
  // One argument of each kind: the program name, a relative path, an absolute path, a flag without
  // a path and a flag with a relative one. Only the second and the last may be rewritten.
  std::vector<std::string> args = {"fuzz_x", "corpus", "/abs", "-runs=1", "-dict=d.txt"};
  std::vector<char*> pointers;
  for (auto& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  int argc = static_cast<int>(args.size());
  char** argv = pointers.data();
  const std::string scratch = crt_fuzz::enter_scratch_sandbox(&argc, &argv);
  // The sandbox takes its home from the current directory, which the system reports with links
  // resolved; the expected paths must be resolved too, in case the temporary directory is reached
  // through a link.
  const std::string home = std::filesystem::canonical(writable).string();

  int status = 0;
  // Notes a failure and goes on, so that one run reports every check that does not hold.
  const auto check = [&status](bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "does not hold: %s\n", what);
    status = 1;
  };
  // The command line names no artifact flag, so one for the old working directory is added at the
  // end; argc counts it, and the null pointer still follows.
  const std::vector<std::string> expected_args = {
      "fuzz_x",  home + "/corpus",           "/abs",
      "-runs=1", "-dict=" + home + "/d.txt", "-artifact_prefix=" + home + "/"};
  check(std::vector<std::string>(argv, argv + argc) == expected_args && argv[argc] == nullptr,
        "the command line names the same files");
  check(scratch.starts_with(home + "/fuzz-scratch/"), "the scratch directory is below home");
  check(can_create("relative") && std::filesystem::exists(scratch + "/relative"),
        "relative paths land in the scratch directory");
  check(can_create(writable + "/file"), "the writable tree is writable");
  // Cleared so that an older error cannot pass for this one. EROFS shows that the mount refused
  // the file, not a missing directory or a permission.
  errno = 0;
  check(!can_create(outside + "/file") && errno == EROFS, "the rest is read-only");
  const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port is open only in the parent's network; the same address here means the child's own
  // loopback, where nothing listens.
  check(connect(client, reinterpret_cast<const sockaddr*>(&listener), sizeof listener) != 0,
        "the machine's loopback is out of reach");
  errno = 0;
  check(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0) < 0 && errno == EAFNOSUPPORT,
        "no unix socket, which would reach the host's servers by path");
  return status;
}

TEST_F(Sandbox, ConfinesFilesAndSockets) {
  // A listener in the machine's own network, which the sandbox must not reach.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  // The port was left 0, so bind() let the system choose a free one; it is read back here for the
  // child to try.
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

  GTEST_FLAG_SET(death_test_style, "fast");  // the child must share the fixture's paths
  // The child must end through std::exit, which runs the atexit handler that removes the scratch
  // directory; the checks after it depend on that.
  EXPECT_EXIT(std::exit(sandboxed_checks(writable_, outside_, address)),
              ::testing::ExitedWithCode(0), "");
  close(listener);
  // The writable tree is a bind mount of the real directory, so a file made in the child is seen
  // here too.
  EXPECT_TRUE(std::filesystem::exists(writable_ + "/file"));
  EXPECT_FALSE(std::filesystem::exists(outside_ + "/file"));
  EXPECT_TRUE(std::filesystem::is_empty(writable_ + "/fuzz-scratch"));  // removed at exit
}

// In a child: a scratch directory in memory of 1 MiB takes no more than that,
// and none of it reaches the disk below it.
int in_memory_checks(const std::string& writable) {
  if (chdir(writable.c_str()) != 0) return 2;
  char name[] = "fuzz_x";
  char* args[] = {name, nullptr};
  int argc = 1;
  char** argv = args;
  const std::string scratch = crt_fuzz::enter_scratch_sandbox(&argc, &argv, 1 << 20);
  const int fd = open("big", O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return 3;
  const std::vector<char> chunk(64 * 1024, 'x');
  int status = 4;  // the limit was not reached
  // 32 chunks of 64 KiB make 2 MiB, twice the limit, so a write must fail before the loop ends. A
  // short write at the edge counts as progress, and the next one then fails.
  for (int i = 0; i < 32; ++i) {
    if (write(fd, chunk.data(), chunk.size()) < 0) {
      // Only a full file system is the expected end; another error gets a status of its own.
      status = errno == ENOSPC ? 0 : 5;
      break;
    }
  }
  close(fd);
  return status;
}

TEST_F(Sandbox, KeepsAScratchDirectoryInMemory) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(std::exit(in_memory_checks(writable_)), ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(std::filesystem::is_empty(writable_ + "/fuzz-scratch"));  // removed at exit
}

TEST_F(Sandbox, RefusesAMissingDirectory) {
  std::string why;
  // Needs no child: the path is resolved before any namespace is entered, so the failure leaves
  // the test process unconfined. The reason starts with the path, which is why it contains
  // "missing".
  EXPECT_FALSE(crt_fuzz::enter_sandbox(root_ + "/missing", why));
  EXPECT_NE(why.find("missing"), std::string::npos);
}

}  // namespace
