// Several server threads serve at once while the DSP side polls its blocks and
// the host adds and removes nodes: no data race, nothing lost.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "fake_node.h"
#include "rpcserv/node_registry.h"
#include "rpcserv/rpcserv.h"

namespace {

using fake::DspMemory;

// Drives the request server from several threads at once through host callbacks that only count
// bytes or wait at a gate. SetUp installs those callbacks in a freshly reset server. The first
// test runs four servers, a polling DSP thread and a host thread that keeps adding and removing a
// third node, then checks the totals. The second holds one request inside its callback, removes
// the node under it and lets it finish.
constexpr std::uint32_t kWrite = 5;
constexpr std::uint32_t kIsatty = 2;
constexpr int kServers = 4;

std::atomic<std::uint64_t> gBytesWritten{0};
// Points at a future that lives on a test's stack, so the test clears it only after its server
// thread is joined. While it is null, gated_isatty returns without waiting.
std::atomic<std::future<void>*> gIsattyGate{nullptr};
std::atomic<bool> gIsattyEntered{false};

std::int32_t counting_write(std::uint32_t, const void*, std::uint32_t count) {
  gBytesWritten.fetch_add(count);
  return static_cast<std::int32_t>(count);
}

std::int32_t gated_isatty(std::uint32_t) {
  // Raised before the wait, so that the test knows the request is inside the callback when it
  // removes the node.
  gIsattyEntered.store(true);
  if (auto* gate = gIsattyGate.load()) gate->wait();
  return 1;
}

CrtCallbacks thread_safe_callbacks() {
  CrtCallbacks callbacks;
  callbacks.WriteFunc = counting_write;
  callbacks.IsattyFunc = gated_isatty;
  return callbacks;
}

void count_call(void* counter) { static_cast<std::atomic<int>*>(counter)->fetch_add(1); }

class ConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RPCServ_reset();
    RPCServ_init(thread_safe_callbacks());
    gBytesWritten.store(0);
  }
  void TearDown() override { RPCServ_reset(); }

  // Gives each server a block 0x100 bytes apart: server 0 uses kStart + 0x100, server 3 uses
  // kStart + 0x400.
  static std::uint32_t block_of(int server) {
    return DspMemory::kStart + 0x100 * static_cast<std::uint32_t>(server + 1);
  }
};

TEST_F(ConcurrencyTest, ServersDspAndHostAtOnce) {
  DspMemory node0(fake::Order::other), node1(fake::Order::other), node2(fake::Order::other);
  ASSERT_TRUE(fake::register_node(0, node0));
  ASSERT_TRUE(fake::register_node(1, node1));
  constexpr int kRequests = 300;
  std::atomic<bool> done{false};

  // The DSP side polls every block's state word while the host writes it.
  std::thread dsp([&] {
    std::uint32_t seen = 0;
    while (!done.load()) {
      for (int s = 0; s < kServers; ++s) {
        // Servers 0 and 2 share node 0, servers 1 and 3 share node 1, so two threads also serve
        // the same node.
        DspMemory& memory = s % 2 == 0 ? node0 : node1;
        seen |= std::atomic_ref<std::uint32_t>(
                    *reinterpret_cast<std::uint32_t*>(memory.host(block_of(s) + fake::word::state)))
                    .load();
      }
    }
    (void)seen;
  });
  // The host adds and removes another node meanwhile.
  std::atomic<int> terminations{0};
  std::thread host([&] {
    for (int i = 0; i < 100; ++i) {
      RPCServ_add_node_info(2, 0, nullptr, 1, 2, 3, node2.base(), DspMemory::kStart,
                            DspMemory::kEnd, count_call, &terminations);
      RPCServ_remove_node_info(2);
    }
  });
  std::vector<std::thread> servers;
  for (int s = 0; s < kServers; ++s) {
    servers.emplace_back([&, s] {
      DspMemory& memory = s % 2 == 0 ? node0 : node1;
      const std::uint32_t block = block_of(s);
      for (int i = 0; i < kRequests; ++i) {
        // Only this thread writes its block's argument words.
        memory.put32(block + fake::word::opcode, kWrite);
        memory.put32(block + fake::word::arg(1), 1);
        // The 16 bytes to write start 0x40 into the server's own 0x100 stride, clear of its
        // neighbour's block.
        memory.put32(block + fake::word::arg(2), block + 0x40);
        memory.put32(block + fake::word::arg(3), 16);
        // The nodes hold the other byte order, so the message word with the block's address is
        // swapped as well.
        RPCServ_serve(__builtin_bswap32(block), s % 2);
        // A failed assertion leaves only this thread's lambda; the byte total below then comes out
        // short.
        ASSERT_EQ(memory.get32(block + fake::word::result), 16u);
      }
    });
  }
  for (auto& server : servers) server.join();
  host.join();
  done.store(true);
  dsp.join();
  // 4 servers * 300 requests * 16 bytes = 19200.
  EXPECT_EQ(gBytesWritten.load(), std::uint64_t{kServers} * kRequests * 16);
  EXPECT_EQ(terminations.load(), 100);
}

TEST_F(ConcurrencyTest, RequestUnderWayWhenItsNodeIsRemovedCompletes) {
  DspMemory memory(fake::Order::same);
  const char* args[] = {"prog", "-v"};
  std::atomic<int> terminations{0};
  ASSERT_EQ(RPCServ_add_node_info(5, 2, args, 1, 2, 3, memory.base(), DspMemory::kStart,
                                  DspMemory::kEnd, count_call, &terminations),
            1);
  const std::uint32_t block = DspMemory::kStart + 0x80;
  memory.put32(block + fake::word::opcode, kIsatty);

  std::promise<void> open_gate;
  std::future<void> gate = open_gate.get_future();
  gIsattyGate.store(&gate);
  gIsattyEntered.store(false);
  // This node has the host's byte order, so the block address goes in unswapped.
  std::thread server([&] { RPCServ_serve(block, 5); });
  while (!gIsattyEntered.load()) std::this_thread::yield();
  // The request holds its node while the host removes it.
  RPCServ_remove_node_info(5);
  // The registry has already forgotten the node although its request is still waiting at the gate.
  EXPECT_EQ(rpcserv::registered_node(5), nullptr);
  open_gate.set_value();
  server.join();
  gIsattyGate.store(nullptr);

  EXPECT_EQ(memory.get32(block + fake::word::state), 1u);
  EXPECT_EQ(memory.get32(block + fake::word::result), 1u);
  // Removal under a running request still reports termination exactly once.
  EXPECT_EQ(terminations.load(), 1);
}

}  // namespace
