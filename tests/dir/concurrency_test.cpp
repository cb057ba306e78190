// Several server threads on the same listings at once, and a node removed while
// its requests are under way: no data race, no use after free, nothing left open.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "dir_fixture.h"

namespace dirtest {
namespace {

using rpcserv::testing::open_dir_listings;

constexpr int kThreads = 4;

// One server thread's own block and record in the node's memory.
struct Lane {
  DspMemory& dsp;
  std::uint32_t block;
  std::uint32_t dirent;

  Lane(DspMemory& memory, int n)
      : dsp(memory),
        block(DspMemory::kStart + 0x1000 + 0x100 * static_cast<std::uint32_t>(n)),
        dirent(DspMemory::kStart + 0x2000 + 0x200 * static_cast<std::uint32_t>(n)) {}

  std::int32_t call(std::uint32_t opcode, std::uint32_t arg1, std::uint32_t result_word, int node) {
    dsp.put32(block + word::opcode, opcode);
    dsp.put32(block + word::arg(1), arg1);
    dsp.put32(block + word::result, result_word);
    const std::uint32_t message =
        dsp.order() == fake::Order::same ? block : __builtin_bswap32(block);
    RPCServ_serve(message, node);
    return static_cast<std::int32_t>(dsp.get32(block + word::result));
  }
  std::uint32_t error() { return dsp.get32(block + word::error); }
};

class DirConcurrencyTest : public DirServeTest {
 protected:
  TempDir dir;

  void SetUp() override {
    DirServeTest::SetUp();
    ASSERT_FALSE(dir.path().empty());
    for (int i = 0; i < 40; ++i) dir.add_file("file" + std::to_string(i));
    dsp.put_string(kPath, dir.path().c_str());
  }
  void TearDown() override {
    RPCServ_reset();
    DirServeTest::TearDown();
  }
};

TEST_P(DirConcurrencyTest, ReadsRewindsAndACloseOnOneHandle) {
  const std::uint32_t handle = opendir(dir.path());
  ASSERT_NE(handle, 0u);
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Lane lane(dsp, t);
      // Until the close that thread 1 makes at its 50th step.
      for (int i = 0; i < 1000000; ++i) {
        const bool rewind = t == 0 && i % 10 == 9;
        const std::int32_t r = rewind ? lane.call(kRewinddir, 0, handle, kNode)
                                      : lane.call(kReaddir, handle, lane.dirent, kNode);
        if (r == 0 && lane.error() == kEBADF) {
          refused.fetch_add(1);
          return;
        }
        if (t == 1 && i == 50) {
          EXPECT_EQ(lane.call(kClosedir, handle, 0, kNode), 0);
          EXPECT_EQ(lane.error(), 0u);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(refused.load(), kThreads) << "every thread saw the close";
  EXPECT_EQ(open_dir_listings(), 0u);
}

TEST_P(DirConcurrencyTest, RemovalWhileTheNodeOpensAndReads) {
  const fake::DebugCapture quiet;  // requests after the removal are reported
  std::atomic<bool> removed{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Lane lane(dsp, t);
      // Requests of a removed node are not served, so every loop ends.
      for (int i = 0; i < 100 && !removed.load(); ++i) {
        const auto handle = static_cast<std::uint32_t>(lane.call(kOpendir, kPath, 0, kNode));
        if (handle != 0) lane.call(kReaddir, handle, lane.dirent, kNode);
        if (handle != 0 && i % 2 == 0) lane.call(kClosedir, handle, 0, kNode);
      }
    });
  }
  while (open_dir_listings() < 4) std::this_thread::yield();
  RPCServ_remove_node_info(kNode);
  removed.store(true);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(open_dir_listings(), 0u) << "nothing outlives the node";
}

INSTANTIATE_BOTH_ORDERS(DirConcurrencyTest);

}  // namespace
}  // namespace dirtest
