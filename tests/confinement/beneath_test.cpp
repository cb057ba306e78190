// The confined path operations (platform/beneath.h) against a root beside a
// directory that must stay untouched: every attempt of the table is made by
// each way of resolving (the kernel's, where it has one, and the walk), and
// after each the directory outside the root is compared with how it was.
#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/beneath.h"
#include "platform/file.h"
#include "platform/fs_ops.h"
#include "tests/common/scratch_directory.h"

namespace fs = std::filesystem;

namespace {

// Every name below `top` with its file text ("<dir>" for directories, the
// target for links).
std::map<std::string, std::string> snapshot(const fs::path& top) {
  // The map is sorted by relative path, so comparing two snapshots with == finds an entry added,
  // removed, retargeted or rewritten.
  std::map<std::string, std::string> seen;
  std::error_code error;
  // The error_code overloads make a failed step end the walk instead of throwing; a missing `top`
  // gives an empty map. The iterator does not enter linked directories by default, so a link is
  // recorded but not followed.
  for (auto it = fs::recursive_directory_iterator(top, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const fs::path& path = it->path();
    std::string what;
    // Links are tested first, because is_directory() follows them and would record a link to a
    // directory as a plain "<dir>".
    if (fs::is_symlink(it->symlink_status())) {
      what = "-> " + fs::read_symlink(path).string();
    } else if (it->is_directory()) {
      what = "<dir>";
    } else {
      std::ifstream in(path, std::ios::binary);
      what.assign(std::istreambuf_iterator<char>(in), {});
    }
    // generic_string() writes '/' on Windows too. The tree SetUp builds outside the root gives
    // "secret" with the text "outside" and "sub" with "<dir>".
    seen[fs::relative(path, top).generic_string()] = what;
  }
  return seen;
}

// The stream is a temporary, closed at the end of the statement, so the text is in the file before
// the next line runs. The parent directory must exist already, and a failure is not reported.
void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The parameter chooses how paths are resolved: true forces the walk, false does not. A fresh tree
// is built for each test, and `scratch` removes it when the fixture is destroyed, which is after
// TearDown has closed the root.
class Beneath : public ::testing::TestWithParam<bool> {
 public:
  testenv::ScratchDirectory scratch{"beneath-"};
  fs::path top, inside, outside;
  platform::Root* root = nullptr;

  void SetUp() override {
    // Stops here because an empty path would turn "root" and "outside" below into directories
    // relative to the working directory.
    ASSERT_FALSE(scratch.path().empty());
    top = scratch.path();
    inside = top / "root";
    outside = top / "outside";
    fs::create_directories(inside / "d");
    // Temporary names handed out for the root begin with /tmp/qv, so the root gets a tmp directory
    // of its own.
    fs::create_directories(inside / "tmp");
    fs::create_directories(outside / "sub");
    write_file(inside / "in", "inside");
    write_file(outside / "secret", "outside");
#if !defined(_WIN32)
    fs::create_symlink(outside, inside / "abs");                 // absolute, pointing out
    fs::create_symlink("../outside", inside / "rel");            // relative, pointing out
    fs::create_symlink("../outside/secret", inside / "relfile");  // a file outside
    fs::create_symlink("d", inside / "good");                    // stays inside
    // Entering d and taking the first ".." only returns to the root; the second leaves it. A check
    // that looks at how the link's target begins would miss this.
    fs::create_symlink("d/../../outside", inside / "climb");     // out by way of an inside directory
    // A link to itself, so following it makes no progress and has to end in ELOOP.
    fs::create_symlink("loop", inside / "loop");
#endif
    // The switch takes no root as argument, so it outlasts this one; TearDown sets it back to
    // false for the tests that follow.
    platform::beneath_force_walk(GetParam());
    root = platform::root_open(inside.string().c_str());
    ASSERT_NE(root, nullptr);
  }
  void TearDown() override {
    platform::root_close(root);
    platform::beneath_force_walk(false);
  }

  // 0 or the errno of a failed call.
  static int outcome(int result) { return result == 0 ? 0 : errno; }
  // Gives 0 or the errno of the failed open, read before another call can change it. A descriptor
  // that was opened is closed at once, but what kCreate or kTruncate did stays on disk, where the
  // snapshot would show it.
  int open_outcome(const char* path, std::int32_t flags) {
    const std::int32_t fd = platform::beneath_file_open(*root, path, flags, 0644);
    if (fd < 0) return errno;
    platform::file_close(fd);
    return 0;
  }
};

using platform::host_open::kCreate;
using platform::host_open::kReadOnly;
using platform::host_open::kReadWrite;
using platform::host_open::kTruncate;
using platform::host_open::kWriteOnly;

// A host path is a DSP path beneath the root: not there on Linux; its drive's
// colon is refused on Windows.
#if defined(_WIN32)
constexpr int kHostPathOutcome = EACCES;
#else
// With /tmp as the temporary directory, /tmp/beneath-42-0/outside/secret is looked up as
// tmp/beneath-42-0 under the root. The root's tmp is empty, hence ENOENT and not EACCES.
constexpr int kHostPathOutcome = ENOENT;
#endif

// One row of the escape table: `call` makes the attempt on the fixture and returns 0 or an errno,
// which must equal `expected`.
struct Attempt {
  const char* what;
  // std::function rather than a function pointer, since the row with the host path captures a
  // local variable.
  std::function<int(Beneath&)> call;
  int expected;
  // Set for rows that use the links SetUp makes, which do not exist on Windows. The default lets
  // the other rows leave it out.
  bool needs_links = false;
};

TEST_P(Beneath, EscapesFailAndNothingOutsideChanges) {
  const std::string host_secret = (outside / "secret").string();
  const std::vector<Attempt> attempts = {
      {"open ../x for writing", [](Beneath& t) { return t.open_outcome("../x", kWriteOnly | kCreate); }, EACCES},
      {"open /../../etc/passwd", [](Beneath& t) { return t.open_outcome("/../../etc/passwd", kReadOnly); }, EACCES},
      {"open a/../../x", [](Beneath& t) { return t.open_outcome("d/../../x", kWriteOnly | kCreate); }, EACCES},
      {"open an absolute host path",
       [&](Beneath& t) { return t.open_outcome(host_secret.c_str(), kReadWrite | kTruncate); },
       kHostPathOutcome},
      {"open /proc/self/fd/0", [](Beneath& t) { return t.open_outcome("/proc/self/fd/0", kReadOnly); }, ENOENT},
      {"stat /proc/self/root",
       [](Beneath& t) {
         platform::HostStat st;
         return outcome(platform::beneath_file_stat(*t.root, "/proc/self/root", &st));
       },
       ENOENT},
      {"open through an absolute link out",
       [](Beneath& t) { return t.open_outcome("abs/secret", kReadWrite | kTruncate); }, EACCES, true},
      {"open through a relative link out",
       [](Beneath& t) { return t.open_outcome("rel/secret", kReadWrite | kTruncate); }, EACCES, true},
      {"open a link to a file out", [](Beneath& t) { return t.open_outcome("relfile", kReadWrite | kTruncate); },
       EACCES, true},
      {"create through a link climbing by an inside directory",
       [](Beneath& t) { return t.open_outcome("climb/new", kWriteOnly | kCreate); }, EACCES, true},
      {"mkdir beneath a link out", [](Beneath& t) { return outcome(platform::beneath_make_directory(*t.root, "rel/x")); },
       EACCES, true},
      {"mkdir ../x", [](Beneath& t) { return outcome(platform::beneath_make_directory(*t.root, "/../x")); }, EACCES},
      {"rmdir ../outside/sub",
       [](Beneath& t) { return outcome(platform::beneath_remove_directory(*t.root, "../outside/sub")); }, EACCES},
      {"rmdir .. at the root", [](Beneath& t) { return outcome(platform::beneath_remove_directory(*t.root, "/..")); },
       EACCES},
      {"remove through a link out",
       [](Beneath& t) { return outcome(platform::beneath_remove_file(*t.root, "abs/secret")); }, EACCES, true},
      {"remove ../outside/secret",
       [](Beneath& t) { return outcome(platform::beneath_remove_file(*t.root, "../outside/secret")); }, EACCES},
      {"rename inside to outside",
       [](Beneath& t) { return outcome(platform::beneath_rename_path(*t.root, "in", "../outside/in")); }, EACCES},
      {"rename outside to inside",
       [](Beneath& t) { return outcome(platform::beneath_rename_path(*t.root, "../outside/secret", "stolen")); },
       EACCES},
      {"rename into a link out",
       [](Beneath& t) { return outcome(platform::beneath_rename_path(*t.root, "in", "rel/in")); }, EACCES, true},
      {"access through a link out",
       [](Beneath& t) { return outcome(platform::beneath_check_access(*t.root, "abs/secret", 0)); }, EACCES, true},
      {"list ..",
       [](Beneath& t) {
         platform::DirSearch* search = platform::beneath_dir_search_open(*t.root, "..");
         platform::dir_search_close(search);
         return search != nullptr ? 0 : errno;
       },
       EACCES},
      {"list a link out",
       [](Beneath& t) {
         platform::DirSearch* search = platform::beneath_dir_search_open(*t.root, "/abs");
         platform::dir_search_close(search);
         return search != nullptr ? 0 : errno;
       },
       EACCES, true},
      {"mktemp template that climbs",
       [](Beneath& t) {
         // A writable array, because the template is filled in place. The check after the call
         // makes sure a refusal leaves the six X as they were.
         char name[] = "../outside/tXXXXXX";
         const bool made = platform::beneath_make_temp_name(*t.root, name);
         EXPECT_STREQ(name, "../outside/tXXXXXX");
         return made ? 0 : errno;
       },
       EACCES},
      {"a link loop", [](Beneath& t) { return t.open_outcome("loop", kReadOnly); }, ELOOP, true},
  };
  // One baseline serves the whole table, so a change made by one row also fails the rows after it;
  // the first failure names the culprit.
  const auto before = snapshot(outside);
  for (const Attempt& attempt : attempts) {
#if defined(_WIN32)
    if (attempt.needs_links) continue;
#endif
    // Cleared so that an errno left by the previous row or by a snapshot cannot pass for the
    // expected one.
    errno = 0;
    EXPECT_EQ(attempt.call(*this), attempt.expected) << attempt.what;
    EXPECT_EQ(snapshot(outside), before) << attempt.what;
  }
  // The snapshots cover just the outside directory. This shows that the rename rows did not take
  // the source file away either.
  EXPECT_TRUE(fs::exists(inside / "in"));
}

// The steps build on each other: /d/new is created, measured, renamed to /moved and removed, so
// their order matters. Paths with and without a leading slash are mixed because both start at the
// root.
TEST_P(Beneath, InsideEverythingWorks) {
  // Absolute DSP paths are the root's.
  std::int32_t fd = platform::beneath_file_open(*root, "/d/new", kWriteOnly | kCreate, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  EXPECT_EQ(platform::file_write(fd, "abc", 3), 3);
  platform::file_close(fd);
  EXPECT_TRUE(fs::exists(inside / "d" / "new"));
  platform::HostStat st;
  // A ".." is fine as long as it stays beneath the root: d, back to the root, d again, then new.
  // The size is the three bytes written above.
  ASSERT_EQ(platform::beneath_file_stat(*root, "d/../d/./new", &st), 0);
  EXPECT_EQ(st.st_size, 3);
  ASSERT_EQ(platform::beneath_file_stat(*root, "/", &st), 0);
  // The mask keeps the file type bits, and 0x4000 is a directory: mode 0x41ED (octal 040755) gives
  // 0x4000.
  EXPECT_EQ(st.st_mode & 0xF000u, 0x4000u);
  // Mode 4 asks for read permission, as in POSIX access(); the 0 used elsewhere asks only whether
  // the path exists.
  EXPECT_EQ(platform::beneath_check_access(*root, "/in", 4), 0);
  EXPECT_EQ(platform::beneath_rename_path(*root, "/d/new", "/moved"), 0);
  EXPECT_TRUE(fs::exists(inside / "moved"));
  EXPECT_EQ(platform::beneath_remove_file(*root, "moved"), 0);
  EXPECT_EQ(platform::beneath_make_directory(*root, "/e"), 0);
  EXPECT_EQ(platform::beneath_make_directory(*root, "/e"), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(platform::beneath_remove_directory(*root, "e/"), 0);
  // A name missing inside the root gives ENOENT, which keeps it apart from the EACCES of a path
  // that leads out.
  EXPECT_EQ(platform::beneath_remove_file(*root, "d/missing"), -1);
  EXPECT_EQ(errno, ENOENT);
  platform::DirSearch* search = platform::beneath_dir_search_open(*root, "/");
  ASSERT_NE(search, nullptr);
  std::vector<std::string> names;
  const char* name = nullptr;
  while (platform::dir_search_next(search, &name) == platform::DirStep::entry) names.emplace_back(name);
  platform::dir_search_close(search);
  // Looks for one known name, since the order of a directory listing is not fixed.
  EXPECT_NE(std::find(names.begin(), names.end(), "in"), names.end());
  // Temporary names are the root's.
  char buffer[platform::kTempNameSize];
  ASSERT_NE(platform::beneath_temp_name(*root, buffer), nullptr);
  // rfind with position 0 tests for a prefix. The name is given as the DSP program would use it,
  // from the root, not as a host path.
  EXPECT_EQ(std::string(buffer).rfind("/tmp/qv", 0), 0u);
  char name_template[] = "/d/fileXXXXXX";
  ASSERT_TRUE(platform::beneath_make_temp_name(*root, name_template));
  EXPECT_EQ(std::string(name_template).rfind("/d/file", 0), 0u);
  // The part before the X is kept and the X are replaced, so the result must differ from the
  // template.
  EXPECT_STRNE(name_template, "/d/fileXXXXXX");
#if !defined(_WIN32)
  // A link that stays inside is followed, as a middle component and as the last.
  EXPECT_EQ(platform::beneath_check_access(*root, "good/../in", 0), 0);
  // The file is created through the link, so it must turn up in the real directory d.
  fd = platform::beneath_file_open(*root, "good/made", kWriteOnly | kCreate, 0644);
  ASSERT_GE(fd, 0);
  platform::file_close(fd);
  EXPECT_TRUE(fs::exists(inside / "d" / "made"));
  ASSERT_EQ(platform::beneath_file_stat(*root, "good", &st), 0);
  EXPECT_EQ(st.st_mode & 0xF000u, 0x4000u);
  // Removing a link removes the link, never what it points at.
  EXPECT_EQ(platform::beneath_remove_file(*root, "relfile"), 0);
  EXPECT_TRUE(fs::exists(outside / "secret"));
#endif
}

#if !defined(_WIN32)
TEST_P(Beneath, LinkSwappedBetweenTwoRequestsLeadsNowhereOutside) {
  // A directory first, then a link out under the same name: each request
  // resolves afresh, and the second is refused.
  fs::create_directories(inside / "swap");
  std::int32_t fd = platform::beneath_file_open(*root, "swap/file", kWriteOnly | kCreate, 0644);
  ASSERT_GE(fd, 0);
  platform::file_close(fd);
  fs::remove_all(inside / "swap");
  fs::create_symlink(outside, inside / "swap");
  const auto before = snapshot(outside);
  // kCreate makes the check strict: if the link were followed, a new file would appear in the
  // outside directory and the snapshots would differ.
  EXPECT_EQ(platform::beneath_file_open(*root, "swap/file", kWriteOnly | kCreate, 0644), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(snapshot(outside), before);
}

TEST_P(Beneath, PathOfTheLongestLengthIsResolvedNotCut) {
  // 4095 characters: as long as a host path may be; made of "./" so that it
  // names a file inside when resolved whole, and something else if cut.
  std::string path;
  while (path.size() + 2 + 2 < 4095) path += "./";
  // The loop stops at 4092 characters. These two make 4094, and the fill on the next line adds one
  // slash to reach 4095.
  path += "in";
  path.insert(0, 4095 - path.size(), '/');
  ASSERT_EQ(path.size(), 4095u);
  platform::HostStat st;
  EXPECT_EQ(platform::beneath_file_stat(*root, path.c_str(), &st), 0) << std::strerror(errno);
  // One more slash names the same file with 4096 characters, so this call can fail for its length
  // alone.
  const std::string longer = "/" + path;
  EXPECT_EQ(platform::beneath_file_stat(*root, longer.c_str(), &st), -1);
}
#endif

// Runs each test twice, under names ending in /Kernel for false and /Walk for true.
INSTANTIATE_TEST_SUITE_P(Resolution, Beneath, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Walk" : "Kernel");
                         });

}  // namespace
