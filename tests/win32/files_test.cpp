// Descriptor operations, path services' error numbers and directory listing on
// Windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/dir_search.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/fs_ops.h"
#include "temp_dir.h"

namespace {

using namespace platform;
using win32test::TempDir;

// Reads through a C++ stream in binary mode rather than the platform calls under test, so line
// ends come back as they lie on disk. A file that cannot be opened gives an empty string.
std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes `text` with the descriptor calls and returns the bytes found on disk. `flags` is added to
// write-only and create: 0 leaves the file in text mode, kUntranslated turns translation off.
std::string write_through(const std::string& path, std::int32_t flags, const std::string& text) {
  const std::int32_t fd =
      file_open(path.c_str(), host_open::kWriteOnly | host_open::kCreate | flags, 0666);
  EXPECT_GE(fd, 0);
  // The count is of the caller's bytes, not the stored ones: "a\nb\n" must report 4 although text
  // mode puts 6 on disk.
  EXPECT_EQ(file_write(fd, text.data(), static_cast<std::uint32_t>(text.size())),
            static_cast<std::int32_t>(text.size()));
  EXPECT_EQ(file_close(fd), 0);
  return bytes_of(path);
}

TEST(Win32Files, TextModeTranslatesLineEndsAndUntranslatedKeepsThem) {
  TempDir dir;
  EXPECT_EQ(write_through(dir.file("text"), 0, "a\nb\n"), "a\r\nb\r\n");
  EXPECT_EQ(write_through(dir.file("binary"), host_open::kUntranslated, "a\nb\n"), "a\nb\n");

  const std::int32_t fd = file_open(dir.file("text").c_str(), host_open::kReadOnly, 0);
  ASSERT_GE(fd, 0);
  char buffer[16] = {};
  // The file holds 6 bytes; each "\r\n" is folded into "\n", which leaves 4.
  EXPECT_EQ(file_read(fd, buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "a\nb\n");
  // The mode switch reports the previous mode and then reads raw bytes.
  EXPECT_EQ(file_lseek(fd, 0, 0), 0);
  EXPECT_EQ(file_set_untranslated(fd), kTextMode);
  // A second switch finds the new mode already set, which proves that the first one took effect.
  EXPECT_EQ(file_set_untranslated(fd), kUntranslatedMode);
  // The same file from offset 0 now gives all 6 bytes, both "\r" included.
  EXPECT_EQ(file_read(fd, buffer, sizeof buffer), 6);
  EXPECT_EQ(file_close(fd), 0);
}

TEST(Win32Files, OpenFilesCanBeOpenedAgainByOthers) {
  TempDir dir;
  const std::string path = dir.file("shared");
  const std::int32_t first = file_open(path.c_str(), host_open::kReadWrite | host_open::kCreate, 0666);
  ASSERT_GE(first, 0);
  // The first descriptor is still open for reading and writing here. Had it been opened without
  // sharing, Windows would refuse this second open.
  const std::int32_t second = file_open(path.c_str(), host_open::kReadWrite, 0);
  EXPECT_GE(second, 0);
  EXPECT_EQ(file_close(second), 0);
  EXPECT_EQ(file_close(first), 0);
}

TEST(Win32Files, NumbersNotIssuedAreRefused) {
  // 0, 1 and 2 are the usual standard streams, but file_open did not issue them, so they are
  // refused just as 1000 and -1 are.
  for (std::int32_t fd : {0, 1, 2, 1000, -1}) {
    SCOPED_TRACE(fd);
    char byte = 0;
    EXPECT_EQ(file_read(fd, &byte, 1), -1);
    EXPECT_EQ(last_errno(), host_errno::kEBADF);
    EXPECT_EQ(file_isatty(fd), 0);
  }
}

// The system error code source gives errno numbers, not Windows system errors
// (3 for a missing directory, 80 for an existing file, 5 for access denied).
TEST(Win32Files, SystemErrorSourceGivesErrnoNumbers) {
  TempDir dir;
  struct Case {
    const char* label;
    std::string path;
    std::int32_t flags;
    std::int32_t expected;
  };
  const std::string existing = dir.file("existing");
  std::ofstream(existing) << "x";
  // Windows tells a missing directory (3) from a missing file (2); both must arrive as ENOENT.
  const Case cases[] = {
      {"missing directory", dir.file("none\\file"), host_open::kReadOnly, host_errno::kENOENT},
      {"missing file", dir.file("none"), host_open::kReadOnly, host_errno::kENOENT},
      {"exclusive create of an existing file", existing,
       host_open::kWriteOnly | host_open::kCreate | host_open::kExclusive, host_errno::kEEXIST},
      {"a directory opened for writing", dir.path(), host_open::kWriteOnly, host_errno::kEACCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(file_open(c.path.c_str(), c.flags, 0666), -1);
    EXPECT_EQ(last_system_error(), c.expected);
    EXPECT_EQ(last_errno(), c.expected);
  }
  // The parent `none` does not exist, and make_directory is expected to fail rather than create it
  // on the way.
  EXPECT_EQ(make_directory(dir.file("none\\sub").c_str()), -1);
  EXPECT_EQ(last_system_error(), host_errno::kENOENT);
  EXPECT_EQ(remove_file(dir.file("none").c_str()), -1);
  EXPECT_EQ(last_system_error(), host_errno::kENOENT);
}

// Lists a directory in sorted order, so that the tests do not depend on the order the system
// gives. If it cannot be opened, the result is a marker that no directory entry can match, since
// Windows names cannot hold angle brackets.
std::vector<std::string> list(const std::string& path) {
  std::vector<std::string> names;
  DirSearch* search = dir_search_open(path.c_str());
  if (search == nullptr) return {"<cannot list>"};
  const char* name = nullptr;
  while (dir_search_next(search, &name) == DirStep::entry) names.emplace_back(name);
  dir_search_close(search);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Win32DirSearch, ListsEveryEntryWithTheDots) {
  TempDir dir;
  std::ofstream(dir.file("b")) << "x";
  ASSERT_EQ(make_directory(dir.file("a").c_str()), 0);
  // "." sorts before the letters, so the dot entries come first whatever the system's order.
  EXPECT_EQ(list(dir.path()), (std::vector<std::string>{".", "..", "a", "b"}));
  EXPECT_EQ(list(dir.file("a")), (std::vector<std::string>{".", ".."}));
}

TEST(Win32DirSearch, OnlyDirectoriesCanBeListed) {
  TempDir dir;
  std::ofstream(dir.file("file")) << "x";
  // A plain file, a name that does not exist and an empty path must each give a null search, which
  // leaves nothing to close.
  for (const std::string& path : {dir.file("file"), dir.file("missing"), std::string()}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(dir_search_open(path.c_str()), nullptr);
  }
}

}  // namespace
