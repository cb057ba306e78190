// The lookup order of the library search path and the joining of candidates.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "recording_open.h"
#include "searchpath/dllpath.h"
#include "searchpath/dllpath_testing.h"

namespace {

using Paths = SearchPathTest::Paths;

// Runs DLLPath_open with an open function that records each path it is given, then compares the
// recorded attempts with the expected ones. A lookup tries the name as given, then for each
// directory, newest first, the plain candidate and the one in the "el" or "eb" subdirectory, until
// one opens. The list and the recording outlive a single call, so a test that loops over lookups
// has to clear both between rounds. The last tests call the join functions directly on small
// buffers.
class DLLPathLookup : public SearchPathTest {
 protected:
  // Keeps the order of the vector, so its last directory is the newest and is searched first.
  static void add_all(const std::vector<const char*>& directories) {
    for (const char* directory : directories) DLLPath_add(directory);
  }
};

// A zero little_endian selects "eb"; the nonzero values tried here, negative included, select
// "el".
struct OrderCase {
  const char* label;
  std::vector<const char*> directories;  // in the order added
  const char* name;
  std::int32_t little_endian;
  Paths expected;
};

// GoogleTest finds this overload by argument type and prints the label in place of the raw bytes
// of the case.
void PrintTo(const OrderCase& c, std::ostream* out) { *out << c.label; }

class DLLPathOrder : public DLLPathLookup, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(DLLPathOrder, TriesCandidatesInOrder) {
  const OrderCase& c = GetParam();
  add_all(c.directories);
  // Nothing has been made openable, so the lookup fails with -1 only after going through the whole
  // list, and the recording holds every candidate.
  EXPECT_EQ(DLLPath_open(c.name, recording_open::open, c.little_endian), -1);
  EXPECT_EQ(recording_open::attempts(), c.expected);
}

// With /d1 and then /d2 added there are 1 + 2 * 2 = 5 attempts, those of /d2 before those of /d1.
// The separator cases pin the joining: "/d1/" and "/d1" give the same paths, and so do "lib.dll"
// and "/lib.dll" once a directory stands before them.
const OrderCase kOrderCases[] = {
    {"no_directories", {}, "lib.dll", 1, {"lib.dll"}},
    {"one_directory",
     {"/opt/dsp"},
     "lib.dll",
     1,
     {"lib.dll", "/opt/dsp/lib.dll", "/opt/dsp/el/lib.dll"}},
    {"newest_directory_first",
     {"/d1", "/d2"},
     "lib.dll",
     1,
     {"lib.dll", "/d2/lib.dll", "/d2/el/lib.dll", "/d1/lib.dll", "/d1/el/lib.dll"}},
    {"zero_selects_eb", {"/d1"}, "lib.dll", 0, {"lib.dll", "/d1/lib.dll", "/d1/eb/lib.dll"}},
    {"two_selects_el", {"/d1"}, "lib.dll", 2, {"lib.dll", "/d1/lib.dll", "/d1/el/lib.dll"}},
    {"negative_selects_el", {"/d1"}, "lib.dll", -1, {"lib.dll", "/d1/lib.dll", "/d1/el/lib.dll"}},
    {"trailing_separator_not_doubled",
     {"/d1/"},
     "lib.dll",
     1,
     {"lib.dll", "/d1/lib.dll", "/d1/el/lib.dll"}},
    {"name_with_leading_separator",
     {"/d1"},
     "/lib.dll",
     1,
     {"/lib.dll", "/d1/lib.dll", "/d1/el/lib.dll"}},
    {"root_entry_looks_at_the_root", {"/"}, "lib.dll", 1, {"lib.dll", "/lib.dll", "/el/lib.dll"}},
    {"relative_directory", {"dsp"}, "lib.dll", 1, {"lib.dll", "dsp/lib.dll", "dsp/el/lib.dll"}},
    {"name_keeps_its_slashes",
     {"/d1"},
     "sub/lib.dll",
     1,
     {"sub/lib.dll", "/d1/sub/lib.dll", "/d1/el/sub/lib.dll"}},
#if !defined(_WIN32)
    // On Linux a backslash is an ordinary character and is left alone.
    {"backslash_is_not_a_separator",
     {"C:\\dsp\\"},
     "lib.dll",
     1,
     {"lib.dll", "C:\\dsp\\/lib.dll", "C:\\dsp\\/el/lib.dll"}},
#endif
    // A directory joined with nothing would name the directory itself.
    {"empty_name_only_as_given", {"/d1"}, "", 1, {""}},
};

// The label becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DLLPathOrder, ::testing::ValuesIn(kOrderCases),
                         [](const auto& info) { return std::string(info.param.label); });

// expected_attempts counts the attempt that succeeds as well.
struct FirstOpenCase {
  const char* label;
  std::vector<std::pair<std::string, std::int32_t>> openable;
  std::int32_t expected_handle;
  std::size_t expected_attempts;
};

void PrintTo(const FirstOpenCase& c, std::ostream* out) { *out << c.label; }

class DLLPathFirstOpen : public DLLPathLookup,
                         public ::testing::WithParamInterface<FirstOpenCase> {};

// Directories /d1 and then /d2 are listed; the first candidate that opens wins.
TEST_P(DLLPathFirstOpen, StopsAtFirstOpen) {
  const FirstOpenCase& c = GetParam();
  add_all({"/d1", "/d2"});
  for (const auto& [path, handle] : c.openable) recording_open::make_openable(path, handle);
  EXPECT_EQ(DLLPath_open("lib.dll", recording_open::open, 1), c.expected_handle);
  EXPECT_EQ(recording_open::attempts().size(), c.expected_attempts);
}

// The full order is lib.dll, /d2/lib.dll, /d2/el/lib.dll, /d1/lib.dll, /d1/el/lib.dll. A file
// openable only at the last of these is found on attempt 5, and one at /d2/el/lib.dll on attempt
// 3. Handle 0 must end the search, since only -1 stands for failure.
const FirstOpenCase kFirstOpenCases[] = {
    {"name_as_given", {{"lib.dll", 7}, {"/d2/lib.dll", 8}}, 7, 1},
    {"handle_zero_is_success", {{"lib.dll", 0}}, 0, 1},
    {"later_directory_wins", {{"/d1/lib.dll", 5}, {"/d2/lib.dll", 6}}, 6, 2},
    {"plain_before_subdirectory", {{"/d2/el/lib.dll", 5}, {"/d2/lib.dll", 6}}, 6, 2},
    {"subdirectory_of_newest", {{"/d2/el/lib.dll", 5}, {"/d1/lib.dll", 6}}, 5, 3},
    {"oldest_subdirectory_last", {{"/d1/el/lib.dll", 9}}, 9, 5},
};

INSTANTIATE_TEST_SUITE_P(Cases, DLLPathFirstOpen, ::testing::ValuesIn(kFirstOpenCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(DLLPathLookup, NameThatOpensNeedsNoList) {
  recording_open::make_openable("lib.dll", 3);
  EXPECT_EQ(DLLPath_open("lib.dll", recording_open::open, 1), 3);
  // Capacity 0 means that no list has been allocated; a lookup must not create one.
  EXPECT_EQ(searchpath::testing::capacity(), 0);
  EXPECT_EQ(recording_open::attempts(), Paths{"lib.dll"});
}

// A directory is listed first, so the empty recording shows that a null name stops the lookup
// before the list is used.
TEST_F(DLLPathLookup, NullArgumentsTryNothing) {
  add_all({"/d1"});
  EXPECT_EQ(DLLPath_open(nullptr, recording_open::open, 1), -1);
  EXPECT_EQ(DLLPath_open("lib.dll", nullptr, 1), -1);
  EXPECT_TRUE(recording_open::attempts().empty());
}

// An empty directory joined with the name would give the bare name again, so a listed "" would
// show up as a second "lib.dll" attempt.
TEST_F(DLLPathLookup, NullOrEmptyDirectoryCreatesNoList) {
  DLLPath_add(nullptr);
  DLLPath_add("");
  EXPECT_EQ(searchpath::testing::capacity(), 0);
  EXPECT_EQ(DLLPath_open("lib.dll", recording_open::open, 1), -1);
  EXPECT_EQ(recording_open::attempts(), Paths{"lib.dll"});
}

// The error left for the caller is the one of the last attempt made.
TEST_F(DLLPathLookup, ErrorOfLastAttemptIsKept) {
  add_all({"/d1", "/d2"});
  EXPECT_EQ(DLLPath_open("lib.dll", recording_open::open, 1), -1);
  // Two directories make five attempts; the first leaves kFirstErrno, so the fifth leaves
  // kFirstErrno + 4.
  EXPECT_EQ(errno, recording_open::kFirstErrno + 4);
}

// A candidate that does not fit the 1024-byte buffer is skipped, and the search
// goes on with the next one. "/d1" is added first, the long directory after it.
TEST_F(DLLPathLookup, OverlongCandidatesAreSkipped) {
  // The directory has 1 + 1016 = 1017 characters; with the separator and the 5 of "x.dll" that
  // makes 1023, and the terminator fills the last of the 1024 bytes.
  const std::string name = "x.dll";
  // Plain candidate exactly 1023 characters; the one with "el/" is three longer.
  const std::string fits_plain = "/" + std::string(1023 - name.size() - 2, 'a');
  // Even the plain candidate is 1024 characters.
  const std::string fits_nothing = fits_plain + "b";
  struct Case {
    std::string directory;
    Paths long_candidates;
  } cases[] = {
      {fits_plain, {fits_plain + "/" + name}},
      {fits_nothing, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory.size());
    searchpath::testing::reset_list();
    recording_open::reset();
    // The long directory is the newest, so its candidates are expected between the bare name and
    // those of /d1.
    add_all({"/d1", c.directory.c_str()});
    EXPECT_EQ(DLLPath_open(name.c_str(), recording_open::open, 1), -1);
    Paths expected{name};
    expected.insert(expected.end(), c.long_candidates.begin(), c.long_candidates.end());
    expected.insert(expected.end(), {"/d1/x.dll", "/d1/el/x.dll"});
    const Paths attempts = recording_open::attempts();
    EXPECT_EQ(attempts, expected);
    // One byte of the buffer is kept for the terminator.
    for (const std::string& path : attempts) EXPECT_LE(path.size(), kDLLPathBufferSize - 1);
  }
}

// A row that lists fewer than three components leaves the rest null, and the first null ends the
// join.
struct JoinCase {
  const char* start;
  const char* components[3];  // unused slots null
  const char* expected;
};

TEST(DLLPathJoin, PutsOneSeparatorBetweenComponents) {
#if defined(_WIN32)
  GTEST_SKIP() << "cases written with '/'; the Windows joins are in tests/win32";
#endif
  const JoinCase cases[] = {
      {"", {"a"}, "a"},
      {"", {"/a"}, "/a"},
      {"d", {"n"}, "d/n"},
      {"d/", {"n"}, "d/n"},
      {"d", {"/n"}, "d/n"},
      {"/", {"n"}, "/n"},
      {"", {"d", "el", "n"}, "d/el/n"},
      {"d", {"e/", "f"}, "d/e/f"},
      {"d", {}, "d"},
  };
  for (const JoinCase& c : cases) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s", c.start);
    // The join extends the buffer in place and returns it. The final nullptr is needed for the row
    // that fills all three slots.
    EXPECT_EQ(DLLPath_join(buffer, c.components[0], c.components[1], c.components[2], nullptr),
              buffer);
    EXPECT_STREQ(buffer, c.expected) << "start \"" << c.start << "\"";
  }
}

TEST(DLLPathJoin, BoundedJoinNeverOverflows) {
#if defined(_WIN32)
  GTEST_SKIP() << "cases written with '/'; the Windows joins are in tests/win32";
#endif
  // The size includes the terminator: "d/e" needs 4 bytes and "d/e/fg" needs 7. With size 6 the
  // "d/e" part would fit, but the join is all or nothing and the buffer must still read "d".
  struct Case {
    const char* start;
    std::size_t size;
    const char* components[2];
    bool fits;
    const char* expected;
  } cases[] = {
      {"", 4, {"abc"}, true, "abc"},
      {"", 3, {"abc"}, false, ""},
      {"d", 4, {"e"}, true, "d/e"},
      {"d", 3, {"e"}, false, "d"},
      // The first component fits, the second does not: the start is kept.
      {"d", 6, {"e", "fg"}, false, "d"},
      {"d", 7, {"e", "fg"}, true, "d/e/fg"},
  };
  for (const auto& c : cases) {
    char buffer[16];
    // The fill has to come before the start text is written. Each start with its terminator is
    // shorter than the bound, so buffer[c.size] stays 'z' unless the join writes there.
    std::memset(buffer, 'z', sizeof buffer);
    std::snprintf(buffer, sizeof buffer, "%s", c.start);
    char* result = DLLPath_join_bounded(buffer, c.size, c.components[0], c.components[1], nullptr);
    EXPECT_EQ(result, c.fits ? buffer : nullptr) << c.expected;
    EXPECT_STREQ(buffer, c.expected);
    EXPECT_EQ(buffer[c.size], 'z') << "wrote past the bound";
  }
}

// With no terminator inside the bound there is no known end to append at, and a size of 0 leaves
// no room even for a terminator. Both return null and leave the bytes as they were.
TEST(DLLPathJoin, BoundedJoinRefusesUnterminatedBuffer) {
  char buffer[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(DLLPath_join_bounded(buffer, sizeof buffer, "e", nullptr), nullptr);
  EXPECT_EQ(DLLPath_join_bounded(buffer, 0, "e", nullptr), nullptr);
  // The length is given because the buffer has no terminator.
  EXPECT_EQ(std::string(buffer, 4), "abcd");
}

}  // namespace
