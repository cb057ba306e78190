// A node reaches only its own: while a request of one node is served, another
// node's console pseudo-handles, files and library files are refused as
// descriptors never issued (-1, EBADF; isatty 0), and their owner keeps them.
// Outside a request (the host program's own calls) nothing is checked.
#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/acting_node.h"
#include "platform/file.h"
#include "session/host_io_callbacks.h"
#include "tests/session_callbacks/session_fixture.h"

namespace {

using crt_test::TestSession;

// Every descriptor callback on `handle` fails as on a number never issued.
void expect_refused(std::uint32_t handle) {
  char buffer[8];
  platform::HostStat stat{};
  errno = 0;
  EXPECT_EQ(ReadFunc(handle, buffer, sizeof buffer), -1);
  EXPECT_EQ(errno, EBADF);
  errno = 0;
  EXPECT_EQ(WriteFunc(handle, "x", 1), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(LseekFunc(handle, 0, 0), -1);
  EXPECT_EQ(IsattyFunc(handle), 0);
  EXPECT_EQ(FstatFunc(handle, &stat), -1);
  EXPECT_EQ(FcntlFunc(handle, 0x8000, 0), -1);
  errno = 0;
  EXPECT_EQ(CloseFunc(handle), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST(NodeIsolation, AnotherNodesConsoleIsRefused) {
  TestSession owner(1, 0);
  TestSession intruder(2, 0);
  owner.input.put("secret\n");
  {
    const platform::ActingNode acting(2);
    for (std::uint32_t h : {owner.in(), owner.out(), owner.err()}) {
      SCOPED_TRACE(h);
      expect_refused(h);
    }
    // Its own console still answers.
    EXPECT_EQ(WriteFunc(intruder.out(), "own", 3), 3);
    EXPECT_EQ(IsattyFunc(intruder.in()), 1);
  }
  EXPECT_EQ(intruder.output.drain(), "own");
  EXPECT_EQ(owner.output.drain(), "");
  const platform::ActingNode acting(1);
  char buffer[16] = {};
  EXPECT_EQ(ReadFunc(owner.in(), buffer, sizeof buffer), 7);
  EXPECT_EQ(std::string(buffer, 7), "secret\n");
}

// A killed program's request may still be served once the node's next program
// runs: the console is the next program's, and the late request is refused it.
TEST(NodeIsolation, ARequestOfTheNodesEarlierRegistrationIsRefusedItsConsole) {
  TestSession next(1, 0);
  next.input.put("typed\n");
  constexpr std::uint32_t kEarlier = 7, kNext = 8;
  struct Case {
    const char* name;
    std::uint32_t current;  // the node's registration now (kAnyRegistration: none)
  };
  for (Case c : {Case{"the next registration is in", kNext}, Case{"none is in", platform::kAnyRegistration}}) {
    SCOPED_TRACE(c.name);
    platform::set_current_registration(1, c.current);
    const platform::ActingNode acting(1, kEarlier);
    for (std::uint32_t h : {next.in(), next.out(), next.err()}) {
      SCOPED_TRACE(h);
      expect_refused(h);
    }
  }
  EXPECT_EQ(next.output.drain(), "");
  platform::set_current_registration(1, kNext);
  {
    const platform::ActingNode acting(1, kNext);
    EXPECT_EQ(WriteFunc(next.out(), "mine", 4), 4);
    char buffer[16] = {};
    EXPECT_EQ(ReadFunc(next.in(), buffer, sizeof buffer), 6);
    EXPECT_EQ(std::string(buffer, 6), "typed\n");
  }
  EXPECT_EQ(next.output.drain(), "mine");
  platform::set_current_registration(1, platform::kAnyRegistration);
}

TEST(NodeIsolation, AnotherNodesFilesAndLibraryFilesAreRefused) {
  const std::string path = crt_test::make_temp_file("crt_isolation_", "private data");
  for (const bool library : {false, true}) {
    SCOPED_TRACE(library ? "library file" : "file");
    std::int32_t fd;
    {
      const platform::ActingNode acting(1);
      fd = library ? OpenDLLFunc(path.c_str()) : OpenFunc(path.c_str(), platform::host_open::kReadWrite, 0);
    }
    ASSERT_GE(fd, 0);
    const auto handle = static_cast<std::uint32_t>(fd);
    {
      const platform::ActingNode acting(2);
      expect_refused(handle);
    }
    const platform::ActingNode acting(1);
    char buffer[16] = {};
    EXPECT_EQ(ReadFunc(handle, buffer, 7), 7);
    EXPECT_EQ(std::string(buffer, 7), "private");
    EXPECT_EQ(CloseFunc(handle), 0);
  }
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

TEST(NodeIsolation, TheHostProgramsOwnCallsAreNotChecked) {
  TestSession s(1, 0);
  EXPECT_EQ(platform::acting_node(), platform::kNoActingNode);
  EXPECT_EQ(WriteFunc(s.out(), "host", 4), 4);
  EXPECT_EQ(s.output.drain(), "host");
}

}  // namespace
