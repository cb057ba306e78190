// The search path list: growth, repeated directories, the full list, running out
// of memory, and additions racing lookups.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "debug_capture.h"
#include "recording_open.h"
#include "platform/path.h"
#include "searchpath/dllpath.h"
#include "searchpath/dllpath_testing.h"

namespace {

class DLLPathList : public SearchPathTest {
 protected:
  static Paths lookup_attempts(const char* name = "lib.dll") {
    recording_open::reset();
    DLLPath_open(name, recording_open::open, 1);
    return recording_open::attempts();
  }
};

std::string numbered(int i) { return "/d" + std::to_string(i); }

using Paths = SearchPathTest::Paths;

// The lookup with every added directory kept, newest first, as the list would try
// them if it stored each addition.
Paths attempts_with_copies(const std::vector<std::string>& added, const std::string& name) {
  Paths attempts{name};
  for (auto it = added.rbegin(); it != added.rend(); ++it) {
    attempts.push_back(*it + "/" + name);
    attempts.push_back(*it + "/el/" + name);
  }
  return attempts;
}

Paths without_repeats(const Paths& paths) {
  Paths unique;
  for (const std::string& path : paths) {
    if (std::find(unique.begin(), unique.end(), path) == unique.end()) unique.push_back(path);
  }
  return unique;
}

TEST_F(DLLPathList, GrowsByDoublingAndKeepsOrder) {
  std::vector<std::string> added;
  const struct {
    int additions;
    std::uint16_t capacity;
  } steps[] = {{1, 10}, {10, 10}, {11, 20}, {20, 20}, {21, 40}, {41, 80}};
  for (const auto& step : steps) {
    while (static_cast<int>(added.size()) < step.additions) {
      added.push_back(numbered(static_cast<int>(added.size())));
      DLLPath_add(added.back().c_str());
    }
    EXPECT_EQ(searchpath::testing::capacity(), step.capacity) << step.additions << " added";
    EXPECT_EQ(searchpath::testing::count(), step.additions);
    EXPECT_EQ(lookup_attempts(), attempts_with_copies(added, "lib.dll"));
  }
}

// Adding a directory that is listed already moves it to the newest place: the
// lookup tries what it would try with the copies, minus the repeats.
TEST_F(DLLPathList, RepeatedDirectoryMovesToNewest) {
  const std::vector<std::vector<std::string>> sequences = {
      {"/a", "/a"},
      {"/a", "/b", "/a", "/b"},
      {"/a", "/b", "/c", "/b"},
      {"/a", "/b", "/c", "/a"},
      {"/a", "/b", "/c", "/a", "/b", "/c", "/a", "/b", "/c"},
      {"/a", "/b", "/c", "/c", "/b", "/a", "/b"},
  };
  for (const auto& sequence : sequences) {
    SCOPED_TRACE(::testing::PrintToString(sequence));
    searchpath::testing::reset_list();
    for (const std::string& directory : sequence) DLLPath_add(directory.c_str());
    EXPECT_EQ(lookup_attempts(), without_repeats(attempts_with_copies(sequence, "lib.dll")));
  }
}

// A host that creates sessions for a long time adds the same directories again
// and again; the list stays as long as the set of directories.
TEST_F(DLLPathList, RepeatedSessionsDoNotGrowTheList) {
  const char* registry_directories[] = {"/opt/dsp/lib", "/usr/local/dsp", "/home/dsp"};
  for (int session = 0; session < 1000; ++session) {
    for (const char* directory : registry_directories) DLLPath_add(directory);
  }
  EXPECT_EQ(searchpath::testing::count(), 3);
  EXPECT_EQ(searchpath::testing::capacity(), 10);
  EXPECT_EQ(lookup_attempts(), (Paths{"lib.dll", "/home/dsp/lib.dll", "/home/dsp/el/lib.dll",
                                      "/usr/local/dsp/lib.dll", "/usr/local/dsp/el/lib.dll",
                                      "/opt/dsp/lib/lib.dll", "/opt/dsp/lib/el/lib.dll"}));
}

// The 16-bit capacity stops doubling at its largest value; a new directory is then
// refused with a diagnostic, a listed one still moves. Filled at a lower limit
// (same rule) to keep the test short.
TEST_F(DLLPathList, FullListRefusesNewDirectories) {
  searchpath::testing::set_max_directories(40);
  std::vector<std::string> added;
  for (int i = 0; i < 40; ++i) {
    added.push_back(numbered(i));
    DLLPath_add(added.back().c_str());
  }
  DebugCapture capture;
  DLLPath_add("/refused");
  EXPECT_EQ(searchpath::testing::capacity(), 40);
  EXPECT_EQ(searchpath::testing::count(), 40);
  // The directory is reported as the list keeps it, in the host's separators.
  EXPECT_EQ(capture.text(), std::string("DLLPath_add: search path full (40 directories), not added: ") +
                                platform::kPathSeparator + "refused\n");

  DLLPath_add("/d0");
  added.erase(added.begin());
  added.push_back("/d0");
  EXPECT_EQ(searchpath::testing::count(), 40);
  EXPECT_EQ(lookup_attempts(), attempts_with_copies(added, "lib.dll"));
  EXPECT_EQ(capture.text().find("/d0"), std::string::npos);
}

TEST(DLLPathLimits, LargestCapacityIsTheLastDoublingThatFits) {
  EXPECT_EQ(kDLLPathMaxDirectories, 40960);
}

// exit(-1) as the host reports it: Linux keeps the low eight bits.
#if defined(_WIN32)
constexpr int kOutOfSpaceStatus = -1;
#else
constexpr int kOutOfSpaceStatus = 255;
#endif

// Allocations left before the allocator fails; below 0 it never fails.
std::atomic<int> gAllocationsLeft{-1};

void* failing_allocator(std::size_t size) {
  if (gAllocationsLeft.load() < 0) return std::malloc(size);
  if (gAllocationsLeft.fetch_sub(1) == 0) return nullptr;
  return std::malloc(size);
}

class DLLPathOutOfSpace : public SearchPathTest {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SearchPathTest::SetUp();
  }
  void TearDown() override {
    SearchPathTest::TearDown();
    gAllocationsLeft.store(-1);
  }
  static void fail_after(int allocations) {
    gAllocationsLeft.store(allocations);
    searchpath::testing::set_allocator(failing_allocator);
  }
};

TEST_F(DLLPathOutOfSpace, AllocationFailureEndsTheProcess) {
  EXPECT_EXIT(
      {
        fail_after(0);
        DLLPath_alloc(16);
      },
      ::testing::ExitedWithCode(kOutOfSpaceStatus), "^out of space\n$");
}

TEST_F(DLLPathOutOfSpace, FailureWhileCopyingADirectory) {
  EXPECT_EXIT(
      {
        fail_after(0);
        DLLPath_add("/d1");
      },
      ::testing::ExitedWithCode(kOutOfSpaceStatus), "^out of space\n$");
}

TEST_F(DLLPathOutOfSpace, FailureWhileGrowingTheList) {
  for (int i = 0; i < 10; ++i) DLLPath_add(numbered(i).c_str());
  // The eleventh addition copies the string (one allocation), then grows.
  EXPECT_EXIT(
      {
        fail_after(1);
        DLLPath_add("/d10");
      },
      ::testing::ExitedWithCode(kOutOfSpaceStatus), "^out of space\n$");
}

TEST_F(DLLPathOutOfSpace, ZeroSizeIsNotAFailure) {
  fail_after(0);
  EXPECT_EQ(DLLPath_alloc(0), nullptr);
}

// Sessions being created while a DSP program loads libraries: the lookups must
// see a consistent list at every moment (ThreadSanitizer checks the sharing).
TEST_F(DLLPathList, AdditionsRaceLookups) {
  std::atomic<bool> adding{true};
  std::thread adder([&] {
    for (int round = 0; round < 5; ++round) {
      for (int i = 0; i < 60; ++i) DLLPath_add(numbered(i).c_str());
    }
    adding.store(false);
  });
  int lookups = 0;
  while (adding.load() || lookups == 0) {
    recording_open::reset();
    DLLPath_open("lib.dll", recording_open::open, 1);
    const Paths attempts = recording_open::attempts();
    ASSERT_EQ(attempts.size() % 2, 1u);
    ASSERT_EQ(attempts, without_repeats(attempts));
    ++lookups;
  }
  adder.join();
  EXPECT_EQ(searchpath::testing::count(), 60);
  EXPECT_EQ(searchpath::testing::capacity(), 80);
}

}  // namespace
