// The descriptor operations on issued files: open-flag mapping, close-on-exec,
// seeking, the status record's encoding, translation modes, broken pipes.
// Before the OS headers, whose st_atime, st_mtime and st_ctime macros would
// rename HostStat's fields; the macros are dropped after them.
#include "platform/file.h"
#include "platform/process.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "host_descriptors.h"
#include "tests/common/portable.h"

namespace {

namespace hf = platform::host_open;

// What a line end written in text mode becomes in the file.
#if defined(_WIN32)
#define TEXT_LINE_END "\r\n"
#else
// A macro rather than a constant, because the cases below join it to a neighbouring literal at
// compile time: "old" TEXT_LINE_END becomes "old\n" here and "old\r\n" on Windows.
#define TEXT_LINE_END "\n"
#endif

#if defined(_WIN32)
constexpr const char* kNullDevice = "NUL";
#else
constexpr const char* kNullDevice = "/dev/null";
#endif

// Gives each test a fresh directory. The helpers make_file and file_content both work on the
// single file "f" in it; other names go through path().
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testenv::make_temp_directory("crt_files_");
    ASSERT_FALSE(dir_.empty());
    // The status test expects exactly 0700 for this directory on POSIX hosts, so the mode is set
    // here and not left to the way the directory was made.
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);  // private
  }
  void TearDown() override {
    // With an error_code, remove_all reports a failed removal through it instead of throwing out
    // of the teardown.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string path(const char* name) const { return dir_ + "/" + name; }
  void make_file(const char* content) {
    // Binary mode stores the bytes as given, so sizes and contents match on every host; the stream
    // closes on return, before a test opens the file.
    std::ofstream out(path("f"), std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(out << content);
  }
  std::string file_content() {
    // Binary again, so that a "\r\n" in the file stays visible. A missing file reads as an empty
    // string, which the "missing without create" case relies on.
    std::ifstream in(path("f"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string dir_;
};

struct OpenCase {
  const char* name;
  bool file_exists;
  std::int32_t flags;
  bool opens;
  // Compared only when the open is expected to fail.
  int expected_errno;
  const char* write_text;      // written after opening, when non-null
  const char* content_after;   // the file afterwards
};

// Each row starts from no file or from one holding "old", opens it, writes if asked, closes, and
// compares the whole content. Overwriting in place turns "old" into "Nld", appending gives "oldN",
// and truncating first leaves "N".
TEST_F(TempDir, OpenFlagsMapToTheirPosixMeaning) {
  const OpenCase cases[] = {
      {"read only", true, hf::kReadOnly, true, 0, nullptr, "old"},
      {"read only refuses writes", true, hf::kReadOnly, true, 0, "x", "old"},
      {"missing without create", false, hf::kReadOnly, false, ENOENT, nullptr, ""},
      {"write only overwrites in place", true, hf::kWriteOnly, true, 0, "N", "Nld"},
      {"append", true, hf::kWriteOnly | hf::kAppend, true, 0, "N", "oldN"},
      {"truncate", true, hf::kReadWrite | hf::kTruncate, true, 0, "N", "N"},
      {"create", false, hf::kWriteOnly | hf::kCreate, true, 0, "new", "new"},
      {"exclusive create of an existing file", true, hf::kWriteOnly | hf::kCreate | hf::kExclusive, false,
       EEXIST, nullptr, "old"},
      {"exclusive without create is ignored", true, hf::kWriteOnly | hf::kExclusive, true, 0, nullptr, "old"},
      {"untranslated changes no data", true, hf::kWriteOnly | hf::kAppend | hf::kUntranslated, true, 0, "\r\n",
       "old\r\n"},
      {"text mode writes the host's line end", true, hf::kWriteOnly | hf::kAppend, true, 0, "\n",
       "old" TEXT_LINE_END},
      {"access mode 3", true, 3, false, EINVAL, nullptr, "old"},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous row left, so a row with file_exists false really starts without the
    // file.
    std::filesystem::remove(path("f"));
    if (c.file_exists) make_file("old");
    // Reset so that the value checked below comes from this open.
    errno = 0;
    std::int32_t fd = platform::file_open(path("f").c_str(), c.flags, 0644);
    if (!c.opens) {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(errno, c.expected_errno);
    } else {
      ASSERT_GE(fd, 0);
      // The result is not checked here: the read-only row expects its write to be refused, and the
      // content comparison shows whether the bytes arrived.
      if (c.write_text != nullptr) platform::file_write(fd, c.write_text, static_cast<std::uint32_t>(std::strlen(c.write_text)));
      EXPECT_EQ(platform::file_close(fd), 0);
    }
    EXPECT_EQ(file_content(), c.content_after);
  }
}

#if defined(_WIN32)
// A read-only file may be removed once it is writable again.
void make_writable(const std::string& path) { ::_chmod(path.c_str(), _S_IREAD | _S_IWRITE); }

// Windows knows only whether a file may be written: a mode without the owner's
// write bit creates a read-only file, though the descriptor that created it
// still writes. No descriptor reaches child processes.
TEST_F(TempDir, OpenedFilesAreNotInheritedAndCreateWithTheMode) {
  const struct {
    const char* name;
    std::int32_t mode;
    // Follows from the owner's write bit 0200: 0640 has it, so the file stays writable; 0440 lacks
    // it, so the file is read-only.
    bool read_only;
  } cases[] = {{"w", 0640, false}, {"r", 0440, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::int32_t fd = platform::file_open(path(c.name).c_str(), hf::kWriteOnly | hf::kCreate, c.mode);
    ASSERT_GE(fd, 0);
    DWORD flags = 0;
    // The inherit flag belongs to the operating system's handle, so the one behind the C library's
    // descriptor is fetched first.
    ASSERT_TRUE(::GetHandleInformation(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
    EXPECT_EQ(platform::file_write(fd, "x", 1), 1);
    EXPECT_EQ(platform::file_close(fd), 0);
    const DWORD attributes = ::GetFileAttributesA(path(c.name).c_str());
    EXPECT_EQ((attributes & FILE_ATTRIBUTE_READONLY) != 0, c.read_only);
    // Lets TearDown remove the directory, since its errors are ignored and a read-only file could
    // stay behind unnoticed.
    make_writable(path(c.name));
  }
}
#else
TEST_F(TempDir, OpenedFilesCloseOnExecAndCreateWithTheMode) {
  ::umask(022);
  // With the mask fixed at 022 the requested mode survives whole: 0640 has neither of the write
  // bits for group and others that the mask clears.
  std::int32_t fd = platform::file_open(path("f").c_str(), hf::kWriteOnly | hf::kCreate, 0640);
  ASSERT_GE(fd, 0);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  struct stat st {};
  ASSERT_EQ(::stat(path("f").c_str(), &st), 0);
  // Masking with 0777 drops the file type and leaves the permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(platform::file_close(fd), 0);
}
#endif

TEST_F(TempDir, TranslationModeFollowsTheOpenAndTheSwitch) {
  make_file("x");
  std::int32_t text = platform::file_open(path("f").c_str(), hf::kReadOnly, 0);
  std::int32_t binary = platform::file_open(path("f").c_str(), hf::kReadOnly | hf::kUntranslated, 0);
  ASSERT_GE(text, 0);
  ASSERT_GE(binary, 0);
  EXPECT_EQ(platform::file_set_untranslated(text), platform::kTextMode);
  // The switch returns the mode it replaced, so the second call on the same descriptor reports
  // what the first one set.
  EXPECT_EQ(platform::file_set_untranslated(text), platform::kUntranslatedMode);
  EXPECT_EQ(platform::file_set_untranslated(binary), platform::kUntranslatedMode);
  platform::file_close(text);
  platform::file_close(binary);
}

TEST_F(TempDir, SeekOriginsAndPositionsThatDoNotFit) {
  make_file("0123456789");
  std::int32_t fd = platform::file_open(path("f").c_str(), hf::kReadOnly, 0);
  ASSERT_GE(fd, 0);
  // Origins 0, 1 and 2 count from the start, the current position and the end. In this file of 10
  // bytes: 0 + 4 = 4, then 4 + 2 = 6, then 10 - 1 = 9.
  EXPECT_EQ(platform::file_lseek(fd, 4, 0), 4);
  EXPECT_EQ(platform::file_lseek(fd, 2, 1), 6);
  EXPECT_EQ(platform::file_lseek(fd, -1, 2), 9);
  for (std::int32_t origin : {-1, 3, 0x7fffffff}) {
    errno = 0;
    EXPECT_EQ(platform::file_lseek(fd, 0, origin), -1);
    EXPECT_EQ(errno, EINVAL);
  }
  errno = 0;
  EXPECT_EQ(platform::file_lseek(fd, -20, 0), -1);
  EXPECT_EQ(errno, EINVAL);
  // A position past 2^31 - 1 cannot be reported: refused, position unchanged.
  EXPECT_EQ(platform::file_lseek(fd, INT32_MAX, 0), INT32_MAX);
  errno = 0;
  EXPECT_EQ(platform::file_lseek(fd, 1, 1), -1);
  EXPECT_EQ(errno, EINVAL);
  // Moving by 0 from the current position reads it back, which proves that the refused seek left
  // it alone.
  EXPECT_EQ(platform::file_lseek(fd, 0, 1), INT32_MAX);
  platform::file_close(fd);
}

TEST_F(TempDir, StatusUsesTheClassicEncoding) {
  make_file("12345");
  struct Case {
    std::string path;
    std::uint32_t mode;
  };
#if defined(_WIN32)
  // Windows' C library knows only whether a file may be written, and gives
  // group and others the owner's bits.
  std::ofstream(path("r")) << "r";
  ASSERT_EQ(::_chmod(path("r").c_str(), _S_IREAD), 0);
  const std::uint32_t file_mode = 0x8000 | 0666;
  const Case cases[] = {
      {path("f"), file_mode},
      {path("r"), 0x8000 | 0444},
      {dir_, 0x4000 | 0777},
  };
#else
  // An explicit chmod is not subject to the process's umask, so the expected 0640 holds whatever
  // mask is in force.
  ASSERT_EQ(::chmod(path("f").c_str(), 0640), 0);
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  const std::uint32_t file_mode = 0x8000 | 0640;
  const Case cases[] = {
      {path("f"), file_mode},
      {dir_, 0x4000 | 0700},
      {"/dev/null", 0x2000 | 0666},
      {path("fifo"), 0x1000 | 0600},
  };
#endif
  for (const Case& c : cases) {
    platform::HostStat st;
    // The status is taken by path without opening anything, so the fifo, which has no writer,
    // cannot block the test.
    ASSERT_EQ(platform::file_stat(c.path.c_str(), &st), 0) << c.path;
    EXPECT_EQ(st.st_mode, c.mode) << c.path;
  }
  platform::HostStat st;
  ASSERT_EQ(platform::file_stat(path("f").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 5);
  EXPECT_GT(st.st_mtime_sec, 0);
  EXPECT_EQ(st.st_nlink, 1);

  std::int32_t fd = platform::file_open(path("f").c_str(), hf::kReadOnly, 0);
  platform::HostStat by_descriptor;
  ASSERT_EQ(platform::file_fstat(fd, &by_descriptor), 0);
  EXPECT_EQ(by_descriptor.st_mode, file_mode);
  // The same file must have the same identity whether it is asked about by path or by descriptor.
  EXPECT_EQ(by_descriptor.st_ino, st.st_ino);
  EXPECT_EQ(platform::file_isatty(fd), 0);
  platform::file_close(fd);

  errno = 0;
  EXPECT_EQ(platform::file_stat(path("missing").c_str(), &st), -1);
  EXPECT_EQ(errno, ENOENT);
#if defined(_WIN32)
  make_writable(path("r"));
#endif
}

// Pipes and character devices, by descriptor: Windows has neither at a path.
TEST(FileOps, StatusOfAPipeAndADevice) {
  int ends[2];
  ASSERT_TRUE(hostfd::pipe(ends));
  // Only the read end is issued, so file_close may close it; the write end stays the test's own
  // and is closed through hostfd.
  ASSERT_TRUE(platform::descriptor_issue(ends[0], platform::DescriptorKind::file));
  platform::HostStat st;
  ASSERT_EQ(platform::file_fstat(ends[0], &st), 0);
  // The mask keeps only the file type; the permission bits of a pipe are not part of what is
  // tested.
  EXPECT_EQ(st.st_mode & 0xF000, 0x1000u);
  EXPECT_EQ(platform::file_close(ends[0]), 0);
  hostfd::close(ends[1]);

  const std::int32_t device = platform::file_open(kNullDevice, hf::kReadWrite, 0);
  ASSERT_GE(device, 0);
  ASSERT_EQ(platform::file_fstat(device, &st), 0);
  EXPECT_EQ(st.st_mode & 0xF000, 0x2000u);
  EXPECT_EQ(platform::file_close(device), 0);
}

TEST(FileOps, WritingToAPipeWithoutReaderFailsWithoutEndingTheProcess) {
  int ends[2];
  ASSERT_TRUE(hostfd::pipe(ends));
  // The read end must be gone before the write, or the byte would simply be buffered in the pipe.
  // On POSIX such a write raises SIGPIPE, whose default action ends the process, so reaching the
  // checks below is part of the test.
  hostfd::close(ends[0]);
  ASSERT_TRUE(platform::descriptor_issue(ends[1], platform::DescriptorKind::file));
  errno = 0;
  EXPECT_EQ(platform::file_write(ends[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  EXPECT_EQ(platform::file_close(ends[1]), 0);
}

// A library thread keeps SIGPIPE blocked for its life: its writes to a pipe
// without reader fail the same way, and leave no signal pending behind them.
TEST(FileOps, ThreadWithBrokenPipeBlockedGetsEpipeAndNoPendingSignal) {
  int ends[2];
  ASSERT_TRUE(hostfd::pipe(ends));
  hostfd::close(ends[0]);
  ASSERT_TRUE(platform::descriptor_issue(ends[1], platform::DescriptorKind::file));
  // A thread of its own, because the block lasts as long as the thread and must not stay on the
  // one running the other tests.
  std::thread([&] {
    platform::thread_blocks_broken_pipe();
    // The second write shows that the first failure left nothing behind that changes the next.
    for (int i = 0; i < 2; ++i) {
      errno = 0;
      EXPECT_EQ(platform::file_write(ends[1], "x", 1), -1);
      EXPECT_EQ(errno, EPIPE);
    }
#if !defined(_WIN32)
    // A blocked signal would wait as pending instead of being delivered. SIGPIPE is directed at
    // the writing thread, so the check has to run in this thread, before it ends.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
#endif
  }).join();
  EXPECT_EQ(platform::file_close(ends[1]), 0);
}

TEST(FileOps, TerminalsAreRecognised) {
#if defined(_WIN32)
  // Windows' C library takes every character device for a terminal.
  std::int32_t fd = platform::file_open(kNullDevice, hf::kReadWrite, 0);
#else
  std::int32_t fd = platform::file_open("/dev/ptmx", hf::kReadWrite, 0);
#endif
  // Some environments offer no pseudo-terminal device; the test is then skipped, not failed.
  if (fd < 0) GTEST_SKIP() << "no pseudo-terminals";
  // Any non-zero answer means a terminal, so no particular value is expected.
  EXPECT_NE(platform::file_isatty(fd), 0);
  platform::file_close(fd);
}

}  // namespace
