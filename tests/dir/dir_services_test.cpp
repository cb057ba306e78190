// The directory-listing services on real host directories, as a DSP program
// sees them: entries, the end, rewinds, the handle rules and the clean-up.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dir_fixture.h"

namespace dirtest {
namespace {

using rpcserv::testing::open_dir_listings;

// Hosts list entries in no fixed order and may include the two dot entries, so names are filtered
// and sorted before they are compared.
std::vector<std::string> without_dots(std::vector<std::string> names) {
  std::erase_if(names, [](const std::string& n) { return n == "." || n == ".."; });
  std::sort(names.begin(), names.end());
  return names;
}

// Lists a directory holding three files and one subdirectory, which is why the tests expect four
// names once the dots are gone. The count of open listings is checked to be 0 before and after
// each test, so a leak shows up in the test that caused it.
class DirServicesTest : public DirServeTest {
 protected:
  TempDir dir;

  void SetUp() override {
    DirServeTest::SetUp();
    ASSERT_FALSE(dir.path().empty());
    for (const char* name : {"abc", "b", "cd"}) dir.add_file(name);
    dir.add_directory("sub");
    ASSERT_EQ(open_dir_listings(), 0u);
  }
  void TearDown() override {
    // Must come before the count below. The directory itself is a member and is removed later
    // still, when the fixture is destroyed.
    RPCServ_reset();  // closes what a test left open
    EXPECT_EQ(open_dir_listings(), 0u);
    DirServeTest::TearDown();
  }
};

TEST_P(DirServicesTest, DeliversEveryEntryNumberedThenReportsTheEnd) {
  const std::uint32_t handle = opendir(dir.path());
  ASSERT_NE(handle, 0u);
  // State is 1 after a failed open too, so it shows that the request was answered, not that it
  // succeeded.
  EXPECT_EQ(state(), 1u);
  const std::vector<std::string> names = read_all(handle);
  EXPECT_EQ(without_dots(names), (std::vector<std::string>{"abc", "b", "cd", "sub"}));
  // Every read after the end answers the same.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(readdir(handle), 0);
    EXPECT_EQ(error(), 0u);
  }
  EXPECT_EQ(closedir(handle), 0);
  EXPECT_EQ(open_dir_listings(), 0u);
}

TEST_P(DirServicesTest, DirentHoldsTheNameWithItsZeroAndNothingAfter) {
  const std::uint32_t handle = opendir(dir.path());
  // Ten reads are enough: four names and at most two dot entries make six.
  for (int i = 0; i < 10; ++i) {
    // Refilled before each read, so that bytes left by an earlier entry cannot be mistaken for
    // something written behind this name.
    prefill_dirent();
    ASSERT_NE(readdir(handle), 0) << "abc not listed";
    if (dirent().name != "abc") continue;
    EXPECT_EQ(dsp.get32(kDirent + 8), 4u);
    EXPECT_EQ(dsp.bytes_at(kDirent + 12), 0x61626300u);  // a b c 0, unconverted
    // The name starts at offset 12 and takes 4 bytes with its zero, so offset 16 is the first word
    // that must stay as it was.
    EXPECT_EQ(dsp.get32(kDirent + 16), fake::kUntouched);
    EXPECT_EQ(dsp.get32(kDirent), fake::kUntouched);
    return;
  }
  FAIL() << "abc not listed";
}

TEST_P(DirServicesTest, RewindStartsAgainAtTheFirstEntry) {
  const std::uint32_t handle = opendir(dir.path());
  ASSERT_NE(readdir(handle), 0);
  const std::string first = dirent().name;
  ASSERT_NE(readdir(handle), 0);
  ASSERT_NE(readdir(handle), 0);
  EXPECT_EQ(dirent().number, 3u);

  EXPECT_EQ(static_cast<std::uint32_t>(rewinddir(handle)), handle) << "result keeps the handle";
  EXPECT_EQ(state(), 1u);
  ASSERT_NE(readdir(handle), 0);
  EXPECT_EQ(dirent().number, 1u);
  EXPECT_EQ(dirent().name, first);
  // A rewind at the end, and two in a row, start over just the same.
  while (readdir(handle) != 0) {
  }
  rewinddir(handle);
  rewinddir(handle);
  // read_all also expects the numbers to start at 1 again, so this checks the position as well as
  // the names.
  EXPECT_EQ(without_dots(read_all(handle)).size(), 4u);
}

TEST_P(DirServicesTest, PathsThatCannotBeListedGiveNoSuchEntry) {
  // Longer than the 4096 bytes Linux allows for a path.
  const std::string too_long = dir.path() + "/" + std::string(5000, 'x');
  for (const std::string& path :
       {dir.path() + "/missing", dir.path() + "/abc", std::string(), too_long}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(opendir(path), 0u);
    EXPECT_EQ(error(), 2u);
    EXPECT_EQ(state(), 1u);
  }
  // One too long for the host is refused before anything is allocated for it.
  rpcserv::testing::fail_allocation_after(0);
  // With the first allocation set to fail, an open that got as far as allocating would report 12,
  // as the out-of-memory test shows; error 2 proves the path was turned down earlier.
  EXPECT_EQ(opendir(too_long), 0u);
  EXPECT_EQ(error(), 2u);
  EXPECT_EQ(open_dir_listings(), 0u);
}

TEST_P(DirServicesTest, CloseRightAfterOpenReleasesTheListing) {
  const std::uint32_t handle = opendir(dir.path());
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(open_dir_listings(), 1u);
  EXPECT_EQ(closedir(handle), 0);
  EXPECT_EQ(state(), 1u);
  EXPECT_EQ(open_dir_listings(), 0u);
}

TEST_P(DirServicesTest, HandlesNotIssuedOrClosedAreRefused) {
  // Two listings are open at once, so one can be closed while the other stays live to show that
  // the refusals leave it alone.
  const std::uint32_t live = opendir(dir.path());
  const std::uint32_t closed = opendir(dir.path());
  ASSERT_EQ(closedir(closed), 0);
  const std::uint32_t refused[] = {
      0,
      1,
      0xFFFFFFFF,
      live + 1,
      live ^ (1u << rpcserv::kDirHandleIndexBits),  // its slot, another generation
      closed,
  };
  for (std::uint32_t handle : refused) {
    SCOPED_TRACE(handle);
    prefill_dirent();
    EXPECT_EQ(readdir(handle), 0);
    EXPECT_EQ(error(), kEBADF);
    EXPECT_EQ(rewinddir(handle), 0);
    EXPECT_EQ(error(), kEBADF);
    EXPECT_EQ(closedir(handle), 0);
    EXPECT_EQ(error(), kEBADF);
    // A refused read must not write the record either: its number word still holds the pattern.
    EXPECT_EQ(dsp.get32(kDirent + 4), fake::kUntouched);
  }
  // Had a refused call moved or rewound-and-read this listing, read_all would find numbers that do
  // not start at 1.
  EXPECT_EQ(without_dots(read_all(live)).size(), 4u) << "the live listing is untouched";
}

TEST_P(DirServicesTest, AReusedSlotRefusesTheOldHandle) {
  const std::uint32_t old_handle = opendir(dir.path());
  ASSERT_EQ(closedir(old_handle), 0);
  const std::uint32_t new_handle = opendir(dir.path());
  ASSERT_NE(new_handle, 0u);
  // Holds whichever slot the second open gets; a handle that came back unchanged would let the old
  // owner use the new listing.
  EXPECT_NE(new_handle, old_handle);
  EXPECT_EQ(readdir(old_handle), 0);
  EXPECT_EQ(error(), kEBADF);
  EXPECT_NE(readdir(new_handle), 0);
  EXPECT_EQ(dirent().number, 1u);
}

TEST_P(DirServicesTest, ListingsBelongToTheNodeThatOpenedThem) {
  constexpr int kOther = 5;
  // Both nodes share the same memory, so the requests differ in the node number alone, and that
  // must be enough to refuse a handle.
  ASSERT_TRUE(fake::register_node(kOther, dsp));
  const std::uint32_t handle = opendir(dir.path());
  EXPECT_EQ(readdir(handle, kDirent, kOther), 0);
  EXPECT_EQ(error(), kEBADF);
  EXPECT_EQ(closedir(handle, kOther), 0);
  EXPECT_EQ(error(), kEBADF);
  EXPECT_EQ(rewinddir(handle, kOther), 0);
  EXPECT_EQ(error(), kEBADF);
  // The other node's refused close and rewind had no effect: the owner still reads the whole
  // listing.
  EXPECT_EQ(without_dots(read_all(handle)).size(), 4u);
  EXPECT_EQ(closedir(handle), 0);
}

TEST_P(DirServicesTest, RemovingTheNodeClosesItsListings) {
  constexpr int kOther = 5;
  ASSERT_TRUE(fake::register_node(kOther, dsp));
  const std::uint32_t mine = opendir(dir.path());
  opendir(dir.path());
  const std::uint32_t others = opendir(dir.path(), kOther);
  ASSERT_EQ(open_dir_listings(), 3u);

  RPCServ_remove_node_info(kNode);
  EXPECT_EQ(open_dir_listings(), 1u) << "the other node's listing stays";
  // The node returns with the same number and memory, so the old handle must be refused because
  // its listing is gone, not because the node is unknown.
  ASSERT_TRUE(fake::register_node(kNode, dsp));
  EXPECT_EQ(readdir(mine), 0);
  EXPECT_EQ(error(), kEBADF) << "a new program of the node does not inherit them";
  EXPECT_NE(readdir(others, kDirent, kOther), 0);

  RPCServ_reset();
  EXPECT_EQ(open_dir_listings(), 0u);
}

TEST_P(DirServicesTest, NoMemoryForTheListingGivesError12) {
  for (int successes : {0, 1}) {  // the record, then the copy of its path
    SCOPED_TRACE(successes);
    rpcserv::testing::fail_allocation_after(successes);
    EXPECT_EQ(opendir(dir.path()), 0u);
    EXPECT_EQ(error(), 12u);
    // Turns the forced failure off before the next round.
    rpcserv::testing::fail_allocation_after(-1);
  }
  // In the second round the record was allocated before the path's copy failed, so a count of 0
  // shows that it was given back.
  EXPECT_EQ(open_dir_listings(), 0u);
}

TEST_P(DirServicesTest, AddressesOutsideTheWindowTouchNothing) {
  // No path: nothing opened.
  lay_block(kOpendir, {0});
  serve();
  EXPECT_EQ(result(), 0);
  EXPECT_EQ(error(), 14u);
  EXPECT_EQ(open_dir_listings(), 0u);

  const std::uint32_t handle = opendir(dir.path());
  // A record that cannot hold its fixed words costs no entry.
  for (std::uint32_t address : {0u, DspMemory::kEnd - 8, DspMemory::kStart - 12}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(readdir(handle, address), 0);
    EXPECT_EQ(error(), 14u);
  }
  ASSERT_NE(readdir(handle), 0);
  EXPECT_EQ(dirent().number, 1u);

  // One whose name would run past the window's end: nothing written, and the
  // entry it would have held counts as delivered.
  constexpr std::uint32_t kAtTheEnd = DspMemory::kEnd - 13;
  dsp.put32(kAtTheEnd, fake::kUntouched);
  dsp.put32(kAtTheEnd + 4, fake::kUntouched);
  dsp.put32(kAtTheEnd + 8, fake::kUntouched);
  EXPECT_EQ(readdir(handle, kAtTheEnd), 0);
  EXPECT_EQ(error(), 14u);
  for (std::uint32_t offset = 0; offset < 12; offset += 4) {
    EXPECT_EQ(dsp.get32(kAtTheEnd + offset), fake::kUntouched);
  }
  ASSERT_NE(readdir(handle), 0);
  // Entry 1 was read above and entry 2 was used up by the failed read, so the next one is number
  // 3.
  EXPECT_EQ(dirent().number, 3u);
}

// Runs every test above in both byte orders, so the numeric words must be converted for the node
// while name bytes are left as they are.
INSTANTIATE_BOTH_ORDERS(DirServicesTest);

}  // namespace
}  // namespace dirtest
