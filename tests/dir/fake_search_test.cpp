// The listing services over a scripted directory search: the paths a real
// directory cannot take (names too long for a DspDirent, a restart that fails,
// a read that fails) and the search's own open and close calls.
#include <string>
#include <vector>

#include "dir_fixture.h"

namespace dirtest {
namespace {

// One scripted directory; the tests run on one thread.
struct Script {
  // fake_next hands out pointers into these strings, so the list may be replaced only while no
  // caller still uses a name from it.
  std::vector<std::string> names;
  int opens_left = -1;  // negative: every open succeeds
  // A failing read leaves the search's position alone, so clearing this flag lets the same search
  // continue with the name it would have given.
  bool reads_fail = false;
  // Only opens that succeed are counted, and only closes of a real search, so the two are equal
  // exactly when no search is left open.
  int opens = 0, closes = 0;
} gScript;

// The position of one search in gScript.names. Each open gets its own, so a restarted search
// begins at the first name whatever the earlier one had read.
struct FakeSearch {
  std::size_t next = 0;
};

// The path is ignored. With opens_left at 1, the first call counts down to 0 and succeeds, and the
// next returns null without counting.
platform::DirSearch* fake_open(const char*) {
  if (gScript.opens_left == 0) return nullptr;
  if (gScript.opens_left > 0) --gScript.opens_left;
  ++gScript.opens;
  return reinterpret_cast<platform::DirSearch*>(new FakeSearch);
}

platform::DirStep fake_next(platform::DirSearch* search, const char** name) {
  auto* s = reinterpret_cast<FakeSearch*>(search);
  if (gScript.reads_fail) return platform::DirStep::failed;
  if (s->next >= gScript.names.size()) return platform::DirStep::end;
  *name = gScript.names[s->next++].c_str();
  return platform::DirStep::entry;
}

void fake_close(platform::DirSearch* search) {
  if (search == nullptr) return;
  ++gScript.closes;
  delete reinterpret_cast<FakeSearch*>(search);
}

constexpr rpcserv::DirSearchOps kFakeSearch{fake_open, fake_next, fake_close};

class FakeSearchTest : public DirServeTest {
 protected:
  void SetUp() override {
    DirServeTest::SetUp();
    gScript = Script();
    gScript.names = {"first", "second", "third"};
    rpcserv::testing::replace_dir_search(&kFakeSearch);
  }
  void TearDown() override {
    // Several tests leave their listing open. The reset has to come before the comparison, because
    // it is what closes those searches.
    RPCServ_reset();
    EXPECT_EQ(gScript.closes, gScript.opens) << "every search closed";
    DirServeTest::TearDown();
  }
};

TEST_P(FakeSearchTest, CloseRightAfterOpenClosesTheSearch) {
  const std::uint32_t handle = opendir("anything");
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(gScript.opens, 1);
  EXPECT_EQ(closedir(handle), 0);
  EXPECT_EQ(gScript.closes, 1);
}

// The open makes one search and the first read makes another, hence two opens and one close by
// then.
TEST_P(FakeSearchTest, TheFirstReadStartsTheSearchAgain) {
  const std::uint32_t handle = opendir("anything");
  ASSERT_NE(readdir(handle), 0);
  EXPECT_EQ(gScript.opens, 2);
  EXPECT_EQ(gScript.closes, 1) << "the search of the open was closed";
  EXPECT_EQ(dirent().name, "first");
}

TEST_P(FakeSearchTest, NamesTooLongForTheDirentAreSkippedWithError35) {
  const std::string longest(4095, 'x');   // 4096 bytes with its zero: still fits
  const std::string too_long(4096, 'y');  // 4097: does not
  gScript.names = {"first", longest, too_long, "last"};
  const std::uint32_t handle = opendir("anything");

  ASSERT_NE(readdir(handle), 0);
  // Four bytes more than the longest name needs, so that a write past its end would show.
  prefill_dirent(12 + 4100);
  ASSERT_NE(readdir(handle), 0);
  EXPECT_EQ(dirent().number, 2u);
  EXPECT_EQ(dirent().size, 4096u);
  EXPECT_EQ(dirent().name, longest);
  EXPECT_EQ(dsp.get32(kDirent + 12 + 4096), fake::kUntouched);

  prefill_dirent(12 + 4100);
  const auto before = dsp.snapshot();
  EXPECT_EQ(readdir(handle), 0);
  EXPECT_EQ(error(), 35u) << "the host's 38, in the DSP's numbering";
  // The failed read must leave the whole prefilled area as it was, the header included.
  for (std::uint32_t offset = 0; offset < 12 + 4100; ++offset) {
    ASSERT_EQ(dsp.host(kDirent)[offset], before[kDirent - DspMemory::kStart + offset]);
  }

  ASSERT_NE(readdir(handle), 0);
  EXPECT_EQ(error(), 0u);
  EXPECT_EQ(dirent().number, 4u) << "the long entry counted as delivered";
  EXPECT_EQ(dirent().name, "last");
}

TEST_P(FakeSearchTest, AFailedRestartLeavesTheListingOpenAndRetries) {
  // opendir uses up the one permitted open, so each read's restart gets null. Rewinding still
  // answers with the handle, and number 1 afterwards shows that the failed reads moved nothing on.
  gScript.opens_left = 1;  // the open's own search, then no more
  const std::uint32_t handle = opendir("anything");
  ASSERT_NE(handle, 0u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(readdir(handle), 0);
    EXPECT_EQ(error(), 22u);
    EXPECT_EQ(rewinddir(handle), static_cast<std::int32_t>(handle));
  }
  gScript.opens_left = -1;
  ASSERT_NE(readdir(handle), 0);
  EXPECT_EQ(dirent().number, 1u);
  EXPECT_EQ(dirent().name, "first");

  // Broken again after a rewind, and closed from there.
  gScript.opens_left = 0;
  // The rewind itself succeeds; the failure appears at the read after it. closedir must then cope
  // with a listing that has no search.
  rewinddir(handle);
  EXPECT_EQ(readdir(handle), 0);
  EXPECT_EQ(error(), 22u);
  EXPECT_EQ(closedir(handle), 0);
  EXPECT_EQ(rpcserv::testing::open_dir_listings(), 0u);
}

TEST_P(FakeSearchTest, AReadThatFailsReportsError22) {
  const std::uint32_t handle = opendir("anything");
  ASSERT_NE(readdir(handle), 0);
  gScript.reads_fail = true;
  EXPECT_EQ(readdir(handle), 0);
  EXPECT_EQ(error(), 22u);
  gScript.reads_fail = false;
  ASSERT_NE(readdir(handle), 0);
  EXPECT_EQ(dirent().number, 2u) << "the listing goes on where it was";
}

// Error 0 is what tells the end from a failed read, which also returns 0 but sets 22.
TEST_P(FakeSearchTest, AnEmptyListingKeepsAnsweringTheEnd) {
  gScript.names.clear();
  const std::uint32_t handle = opendir("anything");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(readdir(handle), 0);
    EXPECT_EQ(error(), 0u);
  }
}

INSTANTIATE_BOTH_ORDERS(FakeSearchTest);

}  // namespace
}  // namespace dirtest
