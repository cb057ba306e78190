// The path gate: every path service refuses, with 13 and no host call, a path
// that resolves into the host process itself (its /proc entry under each name,
// its descriptors, its memory, magic links), however the path is spelt; ordinary
// /proc files and the host's files still serve. "/dev/stdin", "/dev/stdout" and
// "/dev/stderr" as they are written are the node's own console (not tested here).
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "fs_fixture.h"
#include "platform/file.h"

namespace fstest {
namespace {

constexpr std::uint32_t kEACCES = 13;
constexpr std::uint32_t kOpen = 0, kStat = 23, kOpenDll = 22, kOpendir = 34;
constexpr std::uint32_t kRecord = DspMemory::kStart + 0x1400;

// The host process's own descriptors of each kind, open for the test.
struct HostDescriptors {
  int pipe_ends[2] = {-1, -1};
  int memory = -1, event = -1, file = -1;
  int sockets[2] = {-1, -1};
  HostDescriptors() {
    EXPECT_EQ(::pipe(pipe_ends), 0);
    memory = ::memfd_create("board", 0);
    event = ::eventfd(0, 0);
    file = ::open("/etc/hostname", O_RDONLY);
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  }
  ~HostDescriptors() {
    for (int fd : {pipe_ends[0], pipe_ends[1], memory, event, file, sockets[0], sockets[1]})
      if (fd >= 0) ::close(fd);
  }
  std::vector<int> all() const { return {0, 1, 2, pipe_ends[0], pipe_ends[1], memory, event, file, sockets[0]}; }
};

class PathGateTest : public FsTest {
 protected:
  // Serves `op` on `path` (for rename: as either name) and expects 13, no host call.
  void expect_refused(const std::string& path) {
    const struct {
      const char* what;
      std::uint32_t op;
      std::uint32_t failure;
      bool second_name;
    } services[] = {
        {"open", kOpen, static_cast<std::uint32_t>(-1), false},
        {"stat", kStat, static_cast<std::uint32_t>(-1), false},
        {"opendll", kOpenDll, static_cast<std::uint32_t>(-1), false},
        {"remove", kRemove, static_cast<std::uint32_t>(-1), false},
        {"mkdir", kMkdir, static_cast<std::uint32_t>(-1), false},
        {"rmdir", kRmdir, static_cast<std::uint32_t>(-1), false},
        {"access", kAccess, static_cast<std::uint32_t>(-1), false},
        {"rename from", kRename, static_cast<std::uint32_t>(-1), false},
        {"rename to", kRename, static_cast<std::uint32_t>(-1), true},
        {"opendir", kOpendir, 0, false},
    };
    const std::string scratch = in_dir("scratch");
    for (const auto& s : services) {
      SCOPED_TRACE(std::string(s.what) + " " + path);
      fake::reset_log();
      dsp.put_string(kText1, s.second_name ? scratch.c_str() : path.c_str());
      dsp.put_string(kText2, s.second_name ? path.c_str() : scratch.c_str());
      std::uint32_t arg2 = s.op == kRename ? kText2 : s.op == kStat ? kRecord : 0;
      call(s.op, {kText1, arg2, 0});
      EXPECT_EQ(static_cast<std::uint32_t>(result()), s.failure);
      EXPECT_EQ(error(), kEACCES);
      EXPECT_TRUE(fake::log().calls.empty());
    }
  }
};

TEST_P(PathGateTest, EveryHostDescriptorThroughProcAndDevFd) {
  HostDescriptors host;
  const std::string pid = std::to_string(::getpid());
  for (int fd : host.all()) {
    const std::string n = std::to_string(fd);
    for (const std::string& path : {"/proc/self/fd/" + n, "/proc/" + pid + "/fd/" + n, "/proc/thread-self/fd/" + n,
                                    "/dev/fd/" + n, "/proc/self/fdinfo/" + n, std::string("/proc/self/map_files")}) {
      expect_refused(path);
    }
  }
}

TEST_P(PathGateTest, TheProcessItselfUnderEachName) {
  const std::string pid = std::to_string(::getpid());
  const std::string tid = std::to_string(::gettid());
  const std::string cwd = std::filesystem::current_path().string();
  std::string up;  // from the working directory up to the root
  for (char c : cwd)
    if (c == '/') up += "../";
  for (const std::string& path : {
           std::string("/proc/self/mem"), std::string("/proc/self"), std::string("/proc/self/"),
           std::string("/proc/self/environ"), std::string("/proc/self/exe"), std::string("/proc/self/cwd/x"),
           std::string("/proc/self/root/etc/hostname"), "/proc/" + pid, "/proc/" + pid + "/mem",
           "/proc/" + pid + "/task/" + tid + "/mem", "/proc/" + tid + "/mem", std::string("/proc/thread-self/mem"),
           std::string("//proc//self/./mem"), std::string("/proc/../proc/self/mem"), std::string("/dev/fd"),
           std::string("/dev/./stdin"), std::string("/dev/./stdout"), std::string("//dev/stderr"),
           up + "proc/self/mem", up + "dev/fd/0", std::string("/proc/1/mem")}) {
    expect_refused(path);
  }
}

TEST_P(PathGateTest, LinksPointingIntoTheProcess) {
  const std::string pid = std::to_string(::getpid());
  const struct {
    const char* name;
    std::string target;
  } links[] = {
      {"to-self", "/proc/self"},
      {"to-mem", "/proc/self/mem"},
      {"to-pid", "/proc/" + pid + "/fd/1"},
      {"to-devfd", "/dev/fd/2"},
      {"relative", "../../../../../../../../proc/self/mem"},
  };
  for (const auto& l : links) {
    std::filesystem::create_symlink(l.target, dir / l.name);
    expect_refused(in_dir(l.name));
  }
  std::filesystem::create_symlink(dir / "to-self", dir / "chained");
  expect_refused(in_dir("chained") + "/mem");
}

TEST_P(PathGateTest, OrdinaryProcFilesAndHostFilesStillServe) {
  for (const char* path : {"/proc/cpuinfo", "/proc/meminfo", "/proc/version", "/etc/hostname"}) {
    SCOPED_TRACE(path);
    fake::reset_log();
    dsp.put_string(kText1, path);
    call(kOpen, {kText1, 0, 0});
    EXPECT_EQ(fake::log().path, path) << "the open callback was not asked";
    call(kAccess, {kText1, 4});
    EXPECT_EQ(result(), 0);
  }
  dsp.put_string(kText1, "/proc");
  call(kOpendir, {kText1});
  EXPECT_NE(result(), 0) << "error " << error();
  const std::string made = in_dir("made");
  dsp.put_string(kText1, made.c_str());
  call(kMkdir, {kText1});
  EXPECT_EQ(result(), 0);
  EXPECT_TRUE(std::filesystem::is_directory(made));
}

// Behind the gate, the open itself follows no magic link (where the kernel has
// openat2), so a link swapped in after the gate looked is refused too; a true
// loop of links still fails as a loop.
TEST_P(PathGateTest, TheOpenItselfFollowsNoMagicLink) {
  HostDescriptors host;
  errno = 0;
  const std::int32_t fd =
      platform::file_open(("/proc/self/fd/" + std::to_string(host.memory)).c_str(), platform::host_open::kReadWrite, 0);
  if (fd >= 0) {
    platform::file_close(fd);
    GTEST_SKIP() << "no openat2 here: the path gate alone holds";
  }
  EXPECT_EQ(errno, EACCES);
  std::filesystem::create_symlink(dir / "b", dir / "a");
  std::filesystem::create_symlink(dir / "a", dir / "b");
  EXPECT_EQ(platform::file_open(in_dir("a").c_str(), platform::host_open::kReadOnly, 0), -1);
  EXPECT_EQ(errno, ELOOP);
}

INSTANTIATE_BOTH_ORDERS(PathGateTest);

}  // namespace
}  // namespace fstest
