// The descriptor operations on issued files: open-flag mapping, close-on-exec,
// seeking, the status record's encoding, translation modes, broken pipes.
// Before the OS headers, whose st_atime, st_mtime and st_ctime macros would
// rename HostStat's fields; the macros are dropped after them.
#include "platform/file.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

namespace hf = platform::host_open;

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/crt_files_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    ::unlink(path("f").c_str());
    ::unlink(path("fifo").c_str());
    ::rmdir(dir_.c_str());
  }
  std::string path(const char* name) const { return dir_ + "/" + name; }
  void make_file(const char* content) {
    int fd = ::open(path("f").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, content, std::strlen(content)), static_cast<ssize_t>(std::strlen(content)));
    ::close(fd);
  }
  std::string file_content() {
    char buffer[64] = {};
    int fd = ::open(path("f").c_str(), O_RDONLY);
    ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }
  std::string dir_;
};

struct OpenCase {
  const char* name;
  bool file_exists;
  std::int32_t flags;
  bool opens;
  int expected_errno;
  const char* write_text;      // written after opening, when non-null
  const char* content_after;   // the file afterwards
};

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
      {"access mode 3", true, 3, false, EINVAL, nullptr, "old"},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(path("f").c_str());
    if (c.file_exists) make_file("old");
    errno = 0;
    std::int32_t fd = platform::file_open(path("f").c_str(), c.flags, 0644);
    if (!c.opens) {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(errno, c.expected_errno);
    } else {
      ASSERT_GE(fd, 0);
      if (c.write_text != nullptr) platform::file_write(fd, c.write_text, static_cast<std::uint32_t>(std::strlen(c.write_text)));
      EXPECT_EQ(platform::file_close(fd), 0);
    }
    EXPECT_EQ(file_content(), c.content_after);
  }
}

TEST_F(TempDir, OpenedFilesCloseOnExecAndCreateWithTheMode) {
  ::umask(022);
  std::int32_t fd = platform::file_open(path("f").c_str(), hf::kWriteOnly | hf::kCreate, 0640);
  ASSERT_GE(fd, 0);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  struct stat st {};
  ASSERT_EQ(::stat(path("f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(platform::file_close(fd), 0);
}

TEST_F(TempDir, TranslationModeFollowsTheOpenAndTheSwitch) {
  make_file("x");
  std::int32_t text = platform::file_open(path("f").c_str(), hf::kReadOnly, 0);
  std::int32_t binary = platform::file_open(path("f").c_str(), hf::kReadOnly | hf::kUntranslated, 0);
  ASSERT_GE(text, 0);
  ASSERT_GE(binary, 0);
  EXPECT_EQ(platform::file_set_untranslated(text), platform::kTextMode);
  EXPECT_EQ(platform::file_set_untranslated(text), platform::kUntranslatedMode);
  EXPECT_EQ(platform::file_set_untranslated(binary), platform::kUntranslatedMode);
  platform::file_close(text);
  platform::file_close(binary);
}

TEST_F(TempDir, SeekOriginsAndPositionsThatDoNotFit) {
  make_file("0123456789");
  std::int32_t fd = platform::file_open(path("f").c_str(), hf::kReadOnly, 0);
  ASSERT_GE(fd, 0);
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
  EXPECT_EQ(platform::file_lseek(fd, 0, 1), INT32_MAX);
  platform::file_close(fd);
}

TEST_F(TempDir, StatusUsesTheClassicEncoding) {
  make_file("12345");
  ASSERT_EQ(::chmod(path("f").c_str(), 0640), 0);
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::uint32_t mode;
  };
  const Case cases[] = {
      {path("f"), 0x8000 | 0640},
      {dir_, 0x4000 | 0700},
      {"/dev/null", 0x2000 | 0666},
      {path("fifo"), 0x1000 | 0600},
  };
  for (const Case& c : cases) {
    platform::HostStat st;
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
  EXPECT_EQ(by_descriptor.st_mode, 0x8000u | 0640);
  EXPECT_EQ(by_descriptor.st_ino, st.st_ino);
  EXPECT_EQ(platform::file_isatty(fd), 0);
  platform::file_close(fd);

  errno = 0;
  EXPECT_EQ(platform::file_stat(path("missing").c_str(), &st), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(FileOps, WritingToAPipeWithoutReaderFailsWithoutEndingTheProcess) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ::close(ends[0]);
  ASSERT_TRUE(platform::descriptor_issue(ends[1], platform::DescriptorKind::file));
  errno = 0;
  EXPECT_EQ(platform::file_write(ends[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  EXPECT_EQ(platform::file_close(ends[1]), 0);
}

TEST(FileOps, TerminalsAreRecognised) {
  std::int32_t fd = platform::file_open("/dev/ptmx", hf::kReadWrite, 0);
  if (fd < 0) GTEST_SKIP() << "no pseudo-terminals";
  EXPECT_NE(platform::file_isatty(fd), 0);
  platform::file_close(fd);
}

}  // namespace
