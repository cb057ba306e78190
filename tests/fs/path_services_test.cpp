// The path services on real files: remove, rename, mkdir, rmdir, access.
#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>

#include "fs_fixture.h"

namespace fstest {
namespace {

namespace fs = std::filesystem;

#if defined(_WIN32)
constexpr bool kWin32 = true;
#else
constexpr bool kWin32 = false;
#endif

class PathServicesTest : public FsTest {
 public:
  // For the cases' set-up and checks.
  using FsTest::in_dir;
  void make_file(const std::string& name, const char* content = "data") {
    std::ofstream(in_dir(name)) << content;
  }
  void make_dir(const std::string& name) { fs::create_directory(in_dir(name)); }
  bool exists(const std::string& name) { return fs::exists(fs::symlink_status(in_dir(name))); }
};

TEST_P(PathServicesTest, EachServiceOnRealFiles) {
  struct Case {
    const char* what;
    std::function<void(PathServicesTest&)> setup;
    std::uint32_t op;
    const char* path;
    const char* second;    // rename's new name
    std::uint32_t number;  // access mode, or a mode word mkdir ignores
    std::int32_t result;
    std::uint32_t error;
    std::function<void(PathServicesTest&)> check;
  };
  const auto file = [](const char* name) {
    return [name](PathServicesTest& t) { t.make_file(name); };
  };
  const auto directory = [](const char* name) {
    return [name](PathServicesTest& t) { t.make_dir(name); };
  };
  const auto nothing = [](PathServicesTest&) {};
  const auto gone = [](const char* name) {
    return [name](PathServicesTest& t) { EXPECT_FALSE(t.exists(name)); };
  };
  const auto there = [](const char* name) {
    return [name](PathServicesTest& t) { EXPECT_TRUE(t.exists(name)); };
  };
  const Case cases[] = {
      {"remove a file", file("f"), kRemove, "f", nullptr, 0, 0, 0, gone("f")},
      {"remove a missing file", nothing, kRemove, "f", nullptr, 0, -1, 2, nothing},
      // A directory is not a file: HC_RMDIR removes it. Windows refuses it as
      // access denied (13) rather than as a directory (21).
      {"remove a directory", directory("d"), kRemove, "d", nullptr, 0, -1, kWin32 ? 13u : 21u, there("d")},
      {"rename", file("a"), kRename, "a", "b", 0, 0, 0,
       [](PathServicesTest& t) {
         EXPECT_FALSE(t.exists("a"));
         EXPECT_TRUE(t.exists("b"));
       }},
      {"rename a missing file", nothing, kRename, "a", "b", 0, -1, 2, gone("b")},
      {"rename into a missing directory", file("a"), kRename, "a", "no/b", 0, -1, 2, there("a")},
      {"mkdir", nothing, kMkdir, "d", nullptr, 0, 0, 0,
       [](PathServicesTest& t) {
         EXPECT_TRUE(fs::is_directory(t.in_dir("d")));
         // 0777 less the umask: the owner may always use it.
         EXPECT_EQ(fs::status(t.in_dir("d")).permissions() & fs::perms::owner_all,
                   fs::perms::owner_all);
       }},
      {"mkdir ignores the mode word", nothing, kMkdir, "d", nullptr, 0400, 0, 0,
       [](PathServicesTest& t) {
         EXPECT_EQ(fs::status(t.in_dir("d")).permissions() & fs::perms::owner_all,
                   fs::perms::owner_all);
       }},
      {"mkdir of an existing directory", directory("d"), kMkdir, "d", nullptr, 0, -1, 17, there("d")},
      {"mkdir in a missing directory", nothing, kMkdir, "no/d", nullptr, 0, -1, 2, gone("no")},
      {"rmdir", directory("d"), kRmdir, "d", nullptr, 0, 0, 0, gone("d")},
      // ENOTEMPTY: host 41, DSP 38.
      {"rmdir of a full directory",
       [](PathServicesTest& t) {
         t.make_dir("d");
         t.make_file("d/f");
       },
       kRmdir, "d", nullptr, 0, -1, 38, there("d/f")},
      // Windows' C library has no error number of its own for "not a directory" there.
      {"rmdir of a file", file("f"), kRmdir, "f", nullptr, 0, -1, kWin32 ? 22u : 20u, there("f")},
      {"access: exists", file("f"), kAccess, "f", nullptr, 0, 0, 0, nothing},
      {"access: read and write", file("f"), kAccess, "f", nullptr, 6, 0, 0, nothing},
      {"access: missing", nothing, kAccess, "f", nullptr, 0, -1, 2, nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir);
    fs::create_directory(dir);
    c.setup(*this);
    dsp.put_string(kText1, in_dir(c.path).c_str());
    if (c.second != nullptr) dsp.put_string(kText2, in_dir(c.second).c_str());
    errno = 0;  // a success reports what errno holds
    call(c.op, {kText1, c.second != nullptr ? kText2 : c.number});
    EXPECT_EQ(result(), c.result);
    EXPECT_EQ(error(), c.error);
    EXPECT_EQ(state(), 1u);
    c.check(*this);
    expect_dsp_words_untouched();
  }
}

TEST_P(PathServicesTest, ErrorIsReadAfterSuccessToo) {
  // The services do not clear errno: a success reports what was left there.
  dsp.put_string(kText1, in_dir("d").c_str());
  errno = ENOENT;
  call(kMkdir, {kText1});
  EXPECT_EQ(result(), 0);
  EXPECT_EQ(error(), 2u);
}

TEST_P(PathServicesTest, BadPathsMakeNoCall) {
  make_file("f");
  // A path whose terminator would lie past the window's end.
  const std::uint32_t tail = DspMemory::kEnd - 4;
  for (std::uint32_t i = 0; i < 4; ++i) *dsp.host(tail + i) = 'x';
  dsp.put_string(kText1, in_dir("f").c_str());
  const struct {
    std::uint32_t op, first, second;
  } cases[] = {
      {kRemove, 0, 0},      {kRemove, kOutside, 0}, {kRemove, tail, 0},
      {kMkdir, 0, 0},       {kRmdir, kOutside, 0},  {kAccess, 0, 0},
      {kRename, kText1, 0}, {kRename, 0, kText1},   {kRename, kText1, kOutside},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.op << " " << c.first << " " << c.second);
    call(c.op, {c.first, c.second});
    EXPECT_EQ(result(), -1);
    EXPECT_EQ(error(), kEFAULT);
    EXPECT_EQ(state(), 1u);
  }
  EXPECT_TRUE(exists("f"));
}

#if defined(_WIN32)
TEST_P(PathServicesTest, AccessForWritingOnAReadOnlyFile) {
  make_file("ro");
  fs::permissions(in_dir("ro"), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  dsp.put_string(kText1, in_dir("ro").c_str());
  call(kAccess, {kText1, 2});
  EXPECT_EQ(result(), -1);
  EXPECT_EQ(error(), 13u);
  call(kAccess, {kText1, 4});
  EXPECT_EQ(result(), 0);
  // The read-only attribute would keep the directory from being removed.
  fs::permissions(in_dir("ro"), fs::perms::owner_write, fs::perm_options::add);
}
#else
// Root may write a read-only file, so the check runs in a child that has
// become an ordinary user.
TEST_P(PathServicesTest, AccessForWritingOnAReadOnlyFile) {
  constexpr uid_t kNobody = 65534;
  make_file("ro");
  ASSERT_EQ(::chmod(in_dir("ro").c_str(), 0444), 0);
  dsp.put_string(kText1, in_dir("ro").c_str());
  lay_block(kAccess, {kText1, 2});
  if (::geteuid() != 0) {
    serve();
    EXPECT_EQ(result(), -1);
    EXPECT_EQ(error(), 13u);
    return;
  }
  // The child must reach the file as its owner, through a directory it may search.
  ASSERT_EQ(::chown(in_dir("ro").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  constexpr int kCannotDrop = 77;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(kCannotDrop);
    serve();
    ::_exit(result() == -1 && error() == 13u ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kCannotDrop) {
    GTEST_SKIP() << "running as root and unable to become an ordinary user; root may write "
                    "a read-only file, so the check cannot fail as it should";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << "access as an ordinary user did not give -1 and 13";
}
#endif

INSTANTIATE_BOTH_ORDERS(PathServicesTest);

}  // namespace
}  // namespace fstest
