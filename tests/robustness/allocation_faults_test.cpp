// Allocation failures at each place the library names, and a pool of fewer
// than four server threads, one per case, each beside the bystander (brought
// back after a failed start of the library).
#include <cstddef>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "hostcomm/hostcomm_testing.h"
#include "robust_fixture.h"
#include "rpcserv/allocation.h"
#include "searchpath/dllpath_testing.h"
#include "session/session_table.h"

namespace robust {
namespace {

// exit(-1) as the parent sees it: Linux keeps the status's low 8 bits, Windows all 32.
#if defined(_WIN32)
constexpr int kStatusMinusOne = -1;
#else
constexpr int kStatusMinusOne = 255;
#endif

void session_record_lost(Robustness& f) {
  session::testing::fail_next_record_allocation();
  e2e::Session& s = f.new_session();
  EXPECT_EQ(f.create(s, kFaulted, {"robust_health"}), 0);
  EXPECT_EQ(s.crt, nullptr);
}

// The registration's copy of the arguments fails after `successes`
// allocations: the node is registered without arguments.
void arguments_lost(Robustness& f, int successes) {
  e2e::Session& s = f.new_session();
  f.start(kFaulted, "robust_health");
  // The bystander's requests allocate nothing in the request service.
  rpcserv::testing::fail_allocation_after(successes);
  const std::int32_t created = f.create(s, kFaulted, {"robust_health", "one", "two"});
  rpcserv::testing::fail_allocation_after(-1);
  ASSERT_EQ(created, 1);
  ASSERT_TRUE(s.wait_exit_event());
  EXPECT_EQ(f.destroy(s).exit_code, 7);
  EXPECT_EQ(f.wait_program(kFaulted).how, QVSIM_END_EXIT);
  s.finish_output();
  EXPECT_EQ(s.out->text(), "healthy argc=0\n");
}

// A request that allocates on the host (`request`: "opendir", "putenv") while
// no allocation succeeds: error 12 for the program, nothing else.
void request_allocation_fails(Robustness& f, const std::string& request) {
  e2e::Session& s = f.new_session();
  f.start(kFaulted, "robust_alloc_probe");
  ASSERT_EQ(f.create(s, kFaulted, {"robust_alloc_probe", request, f.scratch("")}), 1);
  ASSERT_TRUE(s.out->wait_for("waiting\n"));
  rpcserv::testing::fail_allocation_after(0);
  s.feed("go\n");
  const bool exited = s.wait_exit_event();
  rpcserv::testing::fail_allocation_after(-1);
  ASSERT_TRUE(exited);
  EXPECT_EQ(f.destroy(s).exit_code, 12);
  EXPECT_EQ(f.wait_program(kFaulted).how, QVSIM_END_EXIT);
  s.finish_output();
  EXPECT_EQ(s.out->text(), "waiting\n" + request + ": 12\n");
}

void start_fails(Robustness& f, void (*inject)(), const char* line) {
  f.restart_library(inject, 0);
  EXPECT_EQ(f.lines_with(line).size(), 1u) << line;
}

// The library starts with `count` server threads and serves with them.
void fewer_server_threads(Robustness& f, void (*inject)(), int count) {
  f.restart_library(inject, 1, true);
  EXPECT_EQ(f.lines_with("Number of servers created: " + std::to_string(count) + "\n").size(), 1u);
}

// The search path's allocator fails while a session adds its directories: the
// process ends with "out of space" and status -1, here in a child process.
void search_path_out_of_space(Robustness& f) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        f.write_registry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravensys\\Quarvis\\QVMan\\DLLpath]\n\"0\"=\"" +
                         f.scratch("lib") + "\"\n");
        searchpath::testing::set_allocator([](std::size_t) -> void* { return nullptr; });
        e2e::Session& s = f.new_session();
        f.create(s, kFaulted, {"robust_health"});
      },
      ::testing::ExitedWithCode(kStatusMinusOne), "out of space");
}

// The host program ends (exit) while requests are being served: the server
// threads must not meet the library's tables torn down by the exit.
void host_exits_while_serving(Robustness& f) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        e2e::Session& s = f.new_session();
        f.start(kFaulted, "robust_writer");
        f.create(s, kFaulted, {"robust_writer", "4"});
        s.out->wait_for("w3 20\n");
        std::exit(3);
      },
      ::testing::ExitedWithCode(3), "");
}

const FaultCase kCases[] = {
    {"SessionRecordAllocationFails", "alloc_session_record", session_record_lost},
    {"ArgumentVectorAllocationFails", "alloc_argument_vector", [](Robustness& f) { arguments_lost(f, 0); }},
    {"ArgumentStringAllocationFails", "alloc_argument_vector", [](Robustness& f) { arguments_lost(f, 2); }},
    {"ListingRecordAllocationFails", "alloc_listing_record",
     [](Robustness& f) { request_allocation_fails(f, "opendir"); }},
    {"EnvironmentCopyAllocationFails", "alloc_environment_copy",
     [](Robustness& f) { request_allocation_fails(f, "putenv"); }},
    {"NodeTableAllocationFails", "alloc_node_table",
     [](Robustness& f) {
       start_fails(f, hostcomm::testing::fail_next_node_table_allocation, "NodeData ALLOCATION FAILED");
     }},
    {"HandleTableAllocationFails", "alloc_handle_table",
     [](Robustness& f) {
       start_fails(f, hostcomm::testing::fail_next_handle_table_allocation, "Handle Table Memory ALLOCATION FAILED");
     }},
    {"SearchPathOutOfSpace", "alloc_search_path", search_path_out_of_space},
    {"HostExitsWhileServing", "host_exit", host_exits_while_serving},
    {"NoServerThreadStarts", "server_threads",
     [](Robustness& f) { start_fails(f, [] { hostcomm::testing::limit_server_threads(0); }, "NO SERVERS CREATED"); }},
    {"OneServerThreadStarts", "server_threads",
     [](Robustness& f) { fewer_server_threads(f, [] { hostcomm::testing::limit_server_threads(1); }, 1); }},
    {"ThreeServerThreadsStart", "server_threads",
     [](Robustness& f) { fewer_server_threads(f, [] { hostcomm::testing::limit_server_threads(3); }, 3); }},
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Allocations, Robustness, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace robust
