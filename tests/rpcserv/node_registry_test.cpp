/*
 * Tests the table of node slots: registering, removing and resetting nodes, the copied arguments,
 * and the snapshots through which requests keep a registration alive after its slot has changed.
 * The table is global, so the fixture resets it before and after each test. Tests register through
 * add() and then look at the slot with registered_node(), which gives null for a free one, or with
 * RPCServ_get_node_info(), which yields a record for a free slot too. Some race removals and
 * snapshots on several threads.
 */
#include "rpcserv/node_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/acting_node.h"
#include "rpcserv/allocation.h"
#include "rpcserv/rpcserv.h"

namespace {

alignas(4) std::uint8_t gMemory[256];

struct Terminations {
  std::atomic<int> calls{0};
  bool slot_was_in_use = false;
  int node = 0;
};

void count_termination(void* argument) {
  auto* t = static_cast<Terminations*>(argument);
  // Looks the node up from inside the callback, which shows whether the slot is still taken at
  // that moment.
  t->slot_was_in_use = rpcserv::registered_node(t->node) != nullptr;
  t->calls.fetch_add(1);
}

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { RPCServ_reset(); }
  void TearDown() override {
    // Turned off here as well, since a failed ASSERT can leave a test with allocation failures
    // still armed.
    rpcserv::testing::fail_allocation_after(-1);
    RPCServ_reset();
  }

  static std::int32_t add(std::int32_t node, std::vector<const char*> args = {},
                          Terminations* t = nullptr) {
    // The window 0x100 to 0x200 matches the 256 bytes of gMemory. Handles 1, 2 and 3 differ so
    // that a test can tell them apart, as with stdout_handle 2.
    return RPCServ_add_node_info(node, static_cast<std::int32_t>(args.size()), args.data(), 1, 2, 3,
                                 gMemory, 0x100, 0x200, t != nullptr ? count_termination : nullptr,
                                 t);
  }

  static std::string copied_args(const rpcserv::NodeInfo& node) {
    // Filled with 0x7F, not zeros, so that a terminator args_copy() did not write would show in
    // the comparison.
    std::string bytes(rpcserv::args_size(node), '\x7F');
    rpcserv::args_copy(node, bytes.data());
    return bytes;
  }
};

TEST_F(RegistryTest, NumbersOutsideTheSlotsAreRefused) {
  EXPECT_EQ(add(32), 0);
  EXPECT_EQ(add(-1), 0);
  EXPECT_EQ(rpcserv::node_mask(), 0u);
  EXPECT_EQ(RPCServ_get_node_info(-1), nullptr);
  EXPECT_EQ(RPCServ_get_node_info(32), nullptr);
}

TEST_F(RegistryTest, ImpossibleWindowIsRefused) {
  EXPECT_EQ(RPCServ_add_node_info(4, 0, nullptr, 1, 2, 3, gMemory, 0x200, 0x100, nullptr, nullptr),
            0);
  EXPECT_EQ(RPCServ_add_node_info(4, 0, nullptr, 1, 2, 3, nullptr, 0x100, 0x200, nullptr, nullptr),
            0);
  EXPECT_EQ(rpcserv::node_mask(), 0u);
}

TEST_F(RegistryTest, SecondRegistrationLeavesTheFirstIntact) {
  ASSERT_EQ(add(7, {"ab", "c"}), 1);
  EXPECT_EQ(add(7, {"other"}), 0);
  auto node = rpcserv::registered_node(7);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->argc, 2);
  // The length 5 is given because the text holds zeros: a, b, 0, c, 0. Without it the string would
  // stop after "ab".
  EXPECT_EQ(copied_args(*node), std::string("ab\0c\0", 5));
  EXPECT_EQ(rpcserv::node_mask(), 1u << 7);
}

TEST_F(RegistryTest, ArgumentsAreCopiedBackToBack) {
  std::string first = "ab";
  const char* args[] = {first.c_str(), "c"};
  ASSERT_EQ(RPCServ_add_node_info(3, 2, args, 1, 2, 3, gMemory, 0x100, 0x200, nullptr, nullptr), 1);
  first = "zz";  // the caller keeps its strings; the registry has its own
  auto node = rpcserv::registered_node(3);
  EXPECT_EQ(rpcserv::args_count(*node), 2);
  EXPECT_EQ(rpcserv::args_size(*node), 5u);
  EXPECT_EQ(copied_args(*node), std::string("ab\0c\0", 5));
}

TEST_F(RegistryTest, NoArgumentsNoVector) {
  ASSERT_EQ(add(3), 1);
  auto node = rpcserv::registered_node(3);
  EXPECT_EQ(node->argv, nullptr);
  EXPECT_EQ(rpcserv::args_size(*node), 0u);
  EXPECT_EQ(copied_args(*node), "");
}

TEST_F(RegistryTest, FailedCopyRegistersWithoutArguments) {
  // The vector, the first string, the second string: each may be the one that fails.
  for (int successes = 0; successes < 3; ++successes) {
    SCOPED_TRACE(successes);
    // The number is how many allocations succeed before one fails: 0 hits the vector, 1 the string
    // "ab", 2 the string "c". -1 turns the failures off again.
    rpcserv::testing::fail_allocation_after(successes);
    ASSERT_EQ(add(9, {"ab", "c"}), 1);
    rpcserv::testing::fail_allocation_after(-1);
    auto node = rpcserv::registered_node(9);
    EXPECT_EQ(node->argc, 2);  // kept, as the caller passed it
    EXPECT_EQ(node->argv, nullptr);
    // args_count() gives 0 here although argc is still 2, so argc alone must not be used to walk
    // argv, which is null.
    EXPECT_EQ(rpcserv::args_count(*node), 0);
    EXPECT_EQ(rpcserv::args_size(*node), 0u);
    RPCServ_remove_node_info(9);
  }
}

TEST_F(RegistryTest, RemovalRunsTheCallbackOnceWhileTheSlotIsInUse) {
  Terminations t;
  t.node = 5;
  ASSERT_EQ(add(5, {"x"}, &t), 1);
  RPCServ_remove_node_info(5);
  EXPECT_EQ(t.calls.load(), 1);
  EXPECT_TRUE(t.slot_was_in_use);
  EXPECT_EQ(rpcserv::registered_node(5), nullptr);
  RPCServ_remove_node_info(5);  // free slot: nothing
  RPCServ_remove_node_info(40);
  EXPECT_EQ(t.calls.load(), 1);
}

// A request's registration is its node's current one from the registration to
// the removal; the next registration of the node is another.
TEST_F(RegistryTest, ARegistrationIsItsNodesCurrentOneUntilItIsRemoved) {
  ASSERT_EQ(add(5), 1);
  const std::uint32_t first = rpcserv::registered_node(5)->registration;
  auto current_for = [](std::int32_t node, std::uint32_t registration) {
    const platform::ActingNode acting(node, registration);
    return platform::acting_registration_current();
  };
  EXPECT_TRUE(current_for(5, first));
  EXPECT_FALSE(current_for(6, first)) << "another node's";
  RPCServ_remove_node_info(5);
  EXPECT_FALSE(current_for(5, first));
  ASSERT_EQ(add(5), 1);
  const std::uint32_t next = rpcserv::registered_node(5)->registration;
  // A slot used again gets a new registration number, which is how work left over from the first
  // one is told from current work.
  EXPECT_NE(next, first);
  EXPECT_FALSE(current_for(5, first));
  EXPECT_TRUE(current_for(5, next));
  RPCServ_reset();
  EXPECT_FALSE(current_for(5, next));
  EXPECT_TRUE(current_for(5, platform::kAnyRegistration)) << "outside requests";
}

TEST_F(RegistryTest, FreeSlotKeepsItsFieldsButNotItsArguments) {
  ASSERT_EQ(add(5, {"x"}), 1);
  // Holds shared ownership of the registration, so its argv outlives the removal, while the slot's
  // own record loses its argv.
  auto during = rpcserv::registered_node(5);
  RPCServ_remove_node_info(5);
  auto record = RPCServ_get_node_info(5);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->node_number, 5);
  EXPECT_EQ(record->argc, 1);
  EXPECT_EQ(record->stdout_handle, 2u);
  EXPECT_EQ(record->argv, nullptr);
  EXPECT_EQ(rpcserv::args_size(*record), 0u);
  // A request that took its snapshot before the removal still reads its strings.
  EXPECT_STREQ(during->argv[0], "x");
  // A slot never used yields a record too.
  EXPECT_NE(RPCServ_get_node_info(30), nullptr);
}

TEST_F(RegistryTest, ResetCallsNoCallback) {
  Terminations t;
  ASSERT_EQ(add(1, {}, &t), 1);
  ASSERT_EQ(add(2, {"a"}, &t), 1);
  RPCServ_reset();
  EXPECT_EQ(rpcserv::node_mask(), 0u);
  EXPECT_EQ(t.calls.load(), 0);
  EXPECT_EQ(add(1), 1);  // free again
}

TEST_F(RegistryTest, HostAndExitRemovalsRaceCallbackRunsOnce) {
  // Repeated because one round may not make the two removals overlap. Each round has its own t and
  // go, and both threads are joined before these go out of scope.
  for (int round = 0; round < 50; ++round) {
    Terminations t;
    t.node = 6;
    ASSERT_EQ(add(6, {"a"}, &t), 1);
    std::atomic<bool> go{false};
    auto remove = [&] {
      while (!go.load()) std::this_thread::yield();
      RPCServ_remove_node_info(6);
      // Neither call returns before the node is gone.
      EXPECT_EQ(rpcserv::registered_node(6), nullptr);
    };
    std::thread host(remove), server(remove);
    go.store(true);
    host.join();
    server.join();
    ASSERT_EQ(t.calls.load(), 1);
  }
}

// The lock-free snapshot a request takes: the registration as it was when it
// was taken, kept whole however the slot changes meanwhile, released once the
// last snapshot of a removed registration ends.
TEST_F(RegistryTest, SnapshotKeepsItsRegistrationUntilItEnds) {
  EXPECT_FALSE(rpcserv::NodeSnapshot(5));  // free slot
  EXPECT_FALSE(rpcserv::NodeSnapshot(-1));
  EXPECT_FALSE(rpcserv::NodeSnapshot(rpcserv::kNodeSlots));
  ASSERT_EQ(add(5, {"first"}), 1);
  // A weak pointer does not keep the registration alive, so expired() tells when the last real
  // owner has gone.
  std::weak_ptr<const rpcserv::NodeInfo> first = rpcserv::registered_node(5);
  {
    const rpcserv::NodeSnapshot during(5);
    ASSERT_TRUE(during);
    EXPECT_EQ(&*during, first.lock().get());
    {
      const rpcserv::NodeSnapshot nested(5);  // a second on the same thread
      EXPECT_EQ(&*nested, &*during);
    }
    RPCServ_remove_node_info(5);
    ASSERT_EQ(add(5, {"second"}), 1);
    EXPECT_FALSE(first.expired());
    EXPECT_STREQ(during->argv[0], "first");
    const rpcserv::NodeSnapshot later(5);
    EXPECT_STREQ(later->argv[0], "second");
  }
  // Both snapshots of the first registration end with the block, and only then is it released.
  EXPECT_TRUE(first.expired());
  RPCServ_remove_node_info(5);
  EXPECT_FALSE(rpcserv::NodeSnapshot(5));
}

// Snapshots on several threads while the host adds and removes the node: each
// sees a whole registration or none (the sanitizers see the rest).
TEST_F(RegistryTest, SnapshotsRaceRegistrationsAndRemovals) {
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const rpcserv::NodeSnapshot node(4);
        // A free slot gives an empty snapshot, which is allowed; a registration seen half built or
        // already released could show the wrong argc or text.
        if (node && (node->argc != 1 || std::strcmp(node->argv[0], "arg") != 0)) torn.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(add(4, {"arg"}), 1);
    // Either way the slot is free before the next add(), which would otherwise return 0; both
    // paths run against active readers.
    if (i % 2 == 0) {
      RPCServ_remove_node_info(4);
    } else {
      RPCServ_reset();
    }
  }
  done.store(true);
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(torn.load(), 0);
}

// Threads that come and go reuse the guards that earlier snapshots gave back.
TEST_F(RegistryTest, EndedThreadsGiveTheirSnapshotGuardsBack) {
  ASSERT_EQ(add(2), 1);
  std::thread([] { EXPECT_TRUE(rpcserv::NodeSnapshot(2)); }).join();
  // Measured after one thread has taken and returned a guard. The later threads run one at a time,
  // each joined before the next, so one free guard is enough and the count must not grow.
  const std::size_t guards = rpcserv::snapshot_guards();
  for (int i = 0; i < 20; ++i) std::thread([] { EXPECT_TRUE(rpcserv::NodeSnapshot(2)); }).join();
  EXPECT_EQ(rpcserv::snapshot_guards(), guards);
}

// Runs inside RPCServ_remove_node_info() for the same node, so the inner call must return rather
// than wait for the outer one, which cannot finish before it.
void remove_self(void* argument) { RPCServ_remove_node_info(*static_cast<int*>(argument)); }

TEST_F(RegistryTest, CallbackThatRemovesItsOwnNodeDoesNotHang) {
  int node = 8;
  ASSERT_EQ(
      RPCServ_add_node_info(node, 0, nullptr, 1, 2, 3, gMemory, 0x100, 0x200, remove_self, &node),
      1);
  RPCServ_remove_node_info(node);
  EXPECT_EQ(rpcserv::registered_node(node), nullptr);
}

}  // namespace
