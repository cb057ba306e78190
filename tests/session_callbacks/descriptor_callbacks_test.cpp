// The descriptor callbacks: console pseudo-handles answer for themselves, a node
// without session answers as the table says, other values go to the descriptor
// operations; opening through the library search; trace lines.
#include "session_fixture.h"

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <gtest/gtest.h>


namespace {

using crt_test::TestSession;

// Calls the descriptor callbacks one by one and checks the result, errno and, for status, a record
// filled beforehand, so that fields left alone can be told from fields written. The handles come
// from three sources: console pseudo-handles, a descriptor the host program opened itself, and
// descriptors issued by OpenFunc or OpenDLLFunc for this fixture's file. That file holds seven
// bytes and lasts for one test. is_open and is_inherited ask the system directly, past the
// callbacks under test.
class TempFile : public ::testing::Test {
 protected:
  void SetUp() override { path_ = crt_test::make_temp_file("crt_descriptor_callbacks_", "content"); }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  std::string path_;
};

// A C-library descriptor of the host program's own, opened as the host opens it.
int open_host_descriptor() {
#if defined(_WIN32)
  return ::_open("NUL", _O_RDONLY | _O_NOINHERIT);
#else
  return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
#endif
}

bool is_open(int fd) {
#if defined(_WIN32)
  return ::_get_osfhandle(fd) != -1;
#else
  // Reading the descriptor flags fails on a closed descriptor and changes nothing on an open one.
  return ::fcntl(fd, F_GETFD) != -1;
#endif
}

// Issued files never reach the host program's children.
bool is_inherited(int fd) {
#if defined(_WIN32)
  DWORD flags = 0;
  ::GetHandleInformation(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), &flags);
  return (flags & HANDLE_FLAG_INHERIT) != 0;
#else
  // Without FD_CLOEXEC a descriptor stays open across exec, which is how a child would get it.
  return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0;
#endif
}

// Gives the record recognisable values, so that a callback which writes a field, or leaves it
// alone, can be caught.
platform::HostStat marked_record() {
  platform::HostStat st;
  st.st_dev = 11;
  st.st_ino = 22;
  st.st_mode = 0x1ff;
  st.st_size = 33;
  st.st_mtime_sec = 44;
  return st;
}

TEST(ConsoleHandles, StatusSeekAndTerminalOfALiveSession) {
  TestSession s(1, 0);
  for (std::uint32_t h : {s.in(), s.out(), s.err()}) {
    EXPECT_EQ(IsattyFunc(h), 1);
    // A value no call here would set, so the check below shows that errno was left alone and not
    // merely that it is zero.
    errno = 1234;
    EXPECT_EQ(LseekFunc(h, 0, 0), -1);
    EXPECT_EQ(errno, 1234);  // left as it was
    platform::HostStat st = marked_record();
    EXPECT_EQ(FstatFunc(h, &st), 0);
    // The file type of a character device, with no permission bits.
    EXPECT_EQ(st.st_mode, 0x2000u);
    EXPECT_EQ(st.st_size, 512);
    EXPECT_EQ(st.st_dev, 11u);  // the rest untouched
    EXPECT_EQ(st.st_mtime_sec, 44);
  }
}

TEST(ConsoleHandles, StatusSeekAndTerminalOfANodeWithoutSession) {
  for (std::uint32_t kind = 0; kind < 8; ++kind) {
    // The loop covers unissued kinds as well: without a session the kind makes no difference,
    // while the same kinds on a live session give EBADF.
    std::uint32_t h = (20u << 27) | (kind << 24) | session::kConsoleSignature;
    EXPECT_EQ(IsattyFunc(h), 0);
    errno = 1234;
    EXPECT_EQ(LseekFunc(h, 0, 0), -1);
    EXPECT_EQ(errno, 1234);
    platform::HostStat st = marked_record();
    // Reports success although the mode and size keep their marks, so a caller cannot tell from
    // the result that nothing was filled in.
    EXPECT_EQ(FstatFunc(h, &st), 0);
    EXPECT_EQ(st.st_mode, 0x1ffu);
    EXPECT_EQ(st.st_size, 33);
  }
}

TEST(ConsoleHandles, UnissuedKindsAndClosingAreInvalidDescriptors) {
  TestSession s(2, 0);
  std::uint32_t kind5 = (2u << 27) | (5u << 24) | session::kConsoleSignature;
  EXPECT_EQ(IsattyFunc(kind5), 0);
  errno = 0;
  EXPECT_EQ(LseekFunc(kind5, 0, 0), -1);
  EXPECT_EQ(errno, EBADF);
  platform::HostStat st = marked_record();
  errno = 0;
  EXPECT_EQ(FstatFunc(kind5, &st), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(st.st_size, 33);
  // Even the three valid console handles are refused, so a program cannot close streams that
  // belong to the session.
  for (std::uint32_t h : {s.in(), s.out(), s.err(), kind5}) {
    errno = 0;
    EXPECT_EQ(CloseFunc(h), -1);
    EXPECT_EQ(errno, EBADF);
  }
  // The session's streams still work.
  EXPECT_EQ(WriteFunc(s.out(), "x", 1), 1);
}

TEST(Descriptors, CallbacksRefuseTheHostProgramsOwnDescriptors) {
  // Really open in this process, so the refusals below come from its not having been issued and
  // not from a bad number.
  int fd = open_host_descriptor();
  ASSERT_GE(fd, 0);
  auto h = static_cast<std::uint32_t>(fd);
  platform::HostStat st = marked_record();
  EXPECT_EQ(IsattyFunc(h), 0);
  errno = 0;
  EXPECT_EQ(LseekFunc(h, 0, 0), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(FstatFunc(h, &st), -1);
  EXPECT_EQ(FcntlFunc(h, 0x8000, 0), -1);
  EXPECT_EQ(CloseFunc(h), -1);
  // The result of CloseFunc alone would not show whether the descriptor was closed before the
  // refusal.
  EXPECT_TRUE(is_open(fd));
#if defined(_WIN32)
  ::_close(fd);
#else
  ::close(fd);
#endif
}

TEST_F(TempFile, OpenSeekStatAndClose) {
  std::int32_t fd = OpenFunc(path_.c_str(), 2, 0);
  ASSERT_GE(fd, 0);
  auto h = static_cast<std::uint32_t>(fd);
  EXPECT_FALSE(is_inherited(fd));
  EXPECT_EQ(IsattyFunc(h), 0);
  // Origin 2 is the end of the file, so the offset returned is the length of "content".
  EXPECT_EQ(LseekFunc(h, 0, 2), 7);
  platform::HostStat by_fd;
  platform::HostStat by_name;
  EXPECT_EQ(FstatFunc(h, &by_fd), 0);
  EXPECT_EQ(StatFunc(path_.c_str(), &by_name), 0);
  // The mask keeps only the file type, which is that of a regular file; permissions differ between
  // hosts.
  EXPECT_EQ(by_fd.st_mode & 0xF000, 0x8000u);
  EXPECT_EQ(by_fd.st_size, 7);
  EXPECT_EQ(by_fd.st_ino, by_name.st_ino);
  EXPECT_EQ(CloseFunc(h), 0);
  errno = 0;
  // The first close withdrew the descriptor, so the same value is now refused like one never
  // issued.
  EXPECT_EQ(CloseFunc(h), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST_F(TempFile, TheModeSwitchReportsThePreviousMode) {
  auto text = static_cast<std::uint32_t>(OpenFunc(path_.c_str(), 0, 0));
  auto binary = static_cast<std::uint32_t>(OpenFunc(path_.c_str(), 0x8000, 0));
  // Opened with flags 0, the file starts in text mode: the first switch returns 0x4000, the second
  // the 0x8000 that the first one set.
  EXPECT_EQ(FcntlFunc(text, 0x8000, 0), 0x4000);
  EXPECT_EQ(FcntlFunc(text, 0x8000, 0), 0x8000);
  EXPECT_EQ(FcntlFunc(binary, 0x8000, 0), 0x8000);
  errno = 1234;
  // An unsupported mode is refused by the result alone; errno keeps its value.
  EXPECT_EQ(FcntlFunc(text, 0, 0), -1);
  EXPECT_EQ(errno, 1234);
  char buffer[8];
  EXPECT_EQ(ReadFunc(text, buffer, 7), 7);  // the data is the same in either mode
  CloseFunc(text);
  CloseFunc(binary);
}

TEST_F(TempFile, TracedOpensShowTheirArguments) {
  crt_test::TraceRecorder trace;
  std::int32_t fd = OpenFunc(path_.c_str(), 0x109, 0644);
  ASSERT_GE(fd, 0);
  CloseFunc(static_cast<std::uint32_t>(fd));
  auto o = trace.outputs();
  ASSERT_EQ(o.size(), 4u);
  // Flags and mode are shown in hex, so octal 0644 appears as 1a4. The line end is an output of
  // its own, which puts the close at index 2.
  EXPECT_EQ(o[0], "[OpenFunc|PathName:" + path_ + "|Flags:109|Mode:1a4]");
  EXPECT_EQ(o[2], "[CloseFunc|Handle:" + [&] {
    char t[16];
    std::snprintf(t, sizeof t, "%x", fd);
    return std::string(t);
  }() + "]");
}

// Every open attempt of the library search goes through OpenFunc and is traced.
TEST_F(TempFile, LibraryFilesOpenUntranslatedThroughTheSearch) {
  crt_test::TraceRecorder trace;
  std::string missing = path_ + ".missing";
  EXPECT_EQ(OpenDLLFunc(missing.c_str()), -1);
  // The missing path is tried once, as given: one line for the search and one for its single
  // attempt.
  EXPECT_EQ(trace.outputs(), (std::vector<std::string>{"[OpenDLLFunc|FileName:" + missing + "]", "\n",
                                                       "[OpenFunc|PathName:" + missing + "|Flags:8000|Mode:0]",
                                                       "\n"}));
  std::int32_t fd = OpenDLLFunc(path_.c_str());
  ASSERT_GE(fd, 0);
  // The switch returns the mode before it, so 0x8000 shows that the search had already opened the
  // file untranslated.
  EXPECT_EQ(FcntlFunc(static_cast<std::uint32_t>(fd), 0x8000, 0), 0x8000);
  CloseFunc(static_cast<std::uint32_t>(fd));
}

TEST(Tracing, LongPathsAreCutAtTheBuffer) {
  crt_test::TraceRecorder trace;
  // A single name of 4000 characters, too long for the file system and for the trace buffer.
  std::string long_path = "/" + std::string(4000, 'd');
  errno = 0;
  EXPECT_EQ(OpenFunc(long_path.c_str(), 0, 0), -1);
#if defined(_WIN32)
  EXPECT_EQ(errno, ENOENT);  // the C library's mapping of a name beyond the system's limit
#else
  EXPECT_EQ(errno, ENAMETOOLONG);
#endif
  platform::HostStat st;
  EXPECT_EQ(StatFunc(long_path.c_str(), &st), -1);
  auto o = trace.outputs();
  ASSERT_EQ(o.size(), 4u);
  // What fits in 1024 bytes with the terminating null. The line end is a separate output, so the
  // cut does not lose it.
  EXPECT_EQ(o[0].size(), 1023u);
  EXPECT_EQ(o[2].size(), 1023u);
  EXPECT_EQ(o[2].rfind("[StatFunc|FileName:/ddd", 0), 0u);
}

}  // namespace
