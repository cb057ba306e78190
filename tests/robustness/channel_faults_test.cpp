// Faults of the DSP manager and of the DSP programs themselves, one per case,
// each beside the running bystander: failing opens, sends and receives,
// programs killed inside a request or while its reply goes out, and messages
// whose block address the host must refuse or handle with care.
#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "robust_fixture.h"
#include "tests/common/host_handles.h"
#include "tests/common/portable.h"

namespace robust {
namespace {

void create_fails(Robustness& f, std::int32_t fault) {
  ASSERT_EQ(qvsim_fault_set(kFaulted, fault, 1), QVSIM_OK);
  e2e::Session& s = f.new_session();
  EXPECT_EQ(f.create(s, kFaulted, {"robust_health"}), 0);
  EXPECT_EQ(s.crt, nullptr);
}

// `count` calls of `fault` on the node fail, too few to lose a message: fewer
// sends than the three attempts of a reply, receives whose messages stay
// queued for a later pass. The program runs to its end as if nothing happened.
void program_rides_out(Robustness& f, std::int32_t fault, std::int32_t count) {
  ASSERT_EQ(qvsim_fault_set(kFaulted, fault, count), QVSIM_OK);
  std::string output;
  Outcome o = f.run_to_exit("robust_health", {"robust_health", f.scratch("f.dat")}, Mode::process, &output);
  EXPECT_EQ(o.exit_code, 7);
  EXPECT_EQ(output, "healthy argc=2\n");
}

// All three attempts fail: the reply to the program's first request is
// dropped, so the program waits for ever; the host must not.
void reply_dropped(Robustness& f) {
  ASSERT_EQ(qvsim_fault_set(kFaulted, QVSIM_FAULT_MESSAGE_SEND, 3), QVSIM_OK);
  e2e::Session& s = f.new_session();
  f.start(kFaulted, "robust_health");
  ASSERT_EQ(f.create(s, kFaulted, {"robust_health"}), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past the retries (5 + 25 + 125 ms)
  EXPECT_EQ(qvsim_wait(kFaulted, 0, nullptr), QVSIM_E_TIMEOUT) << "the program got an answer after all";
  f.end_killed(s, kFaulted);
}

// The program's only traffic: with the bystander quiet, nothing but the
// server's retries after a wake-up that found no message brings its request,
// whose first `count` receives fail, to a server thread.
void alone_rides_out_failed_receives(Robustness& f, std::int32_t count) {
  f.quiet_bystander();
  // The program signals its request once: only the host's own retries can
  // bring the message in.
  ASSERT_TRUE(testenv::set("QVSIM_PORT_RESIGNAL", "off"));
  program_rides_out(f, QVSIM_FAULT_MESSAGE_RECEIVE, count);
  testenv::unset("QVSIM_PORT_RESIGNAL");
}

// Every receive fails for a while: the waiting messages stay queued and are
// served by a retry or the next wake-up once receives work again.
void receives_fail_for_a_while(Robustness& f) {
  ASSERT_EQ(qvsim_fault_set(kFaulted, QVSIM_FAULT_MESSAGE_RECEIVE, -1), QVSIM_OK);
  e2e::Session& s = f.new_session();
  f.start(kFaulted, "robust_health");
  ASSERT_EQ(f.create(s, kFaulted, {"robust_health"}), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(s.exit_event_signalled());
  qvsim_fault_clear();
  ASSERT_TRUE(s.wait_exit_event());
  EXPECT_EQ(f.destroy(s).exit_code, 7);
  EXPECT_EQ(f.wait_program(kFaulted).how, QVSIM_END_EXIT);
}

// Killed as its console read arrives: the host is inside the read when the
// program goes.
void killed_in_read(Robustness& f, Mode mode) {
  // Its seventh message is the read: the arguments' size and copy, the three
  // standard streams and "reading" come first.
  ASSERT_EQ(qvsim_fault_set(kFaulted, QVSIM_FAULT_KILL_ON_REQUEST, 7), QVSIM_OK);
  e2e::Session& s = f.new_session();
  f.start(kFaulted, "robust_reader", mode);
  ASSERT_EQ(f.create(s, kFaulted, {"robust_reader"}), 1);
  EXPECT_EQ(f.wait_program(kFaulted).how, QVSIM_END_KILLED);
  EXPECT_TRUE(s.out->wait_for("reading\n"));
  // The host's read still waits for input; the destroy ends it.
  f.end_killed(s, kFaulted);
}

// Every line "w<thread> <n>" whole and in order per thread; the number of
// lines of each thread.
std::map<int, int> numbered_lines(const std::string& text) {
  std::map<int, int> next;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    int thread = -1, number = -1;
    char tail = 0;
    if (std::sscanf(line.c_str(), "w%d %d%c", &thread, &number, &tail) != 2 || number != next[thread]) {
      ADD_FAILURE() << "line out of order or broken: \"" << line << "\"";
      break;
    }
    ++next[thread];
  }
  return next;
}

// Killed as its 20th message arrives: the host serves that write and sends the
// reply after the program has gone.
void killed_as_reply_goes_out(Robustness& f, Mode mode) {
  ASSERT_EQ(qvsim_fault_set(kFaulted, QVSIM_FAULT_KILL_ON_REQUEST, 20), QVSIM_OK);
  e2e::Session& s = f.new_session();
  f.start(kFaulted, "robust_writer", mode);
  ASSERT_EQ(f.create(s, kFaulted, {"robust_writer", "1"}), 1);
  EXPECT_EQ(f.wait_program(kFaulted).how, QVSIM_END_KILLED);
  f.end_killed(s, kFaulted);
  // Messages 6 to 20 are writes; the last may be lost with its program.
  EXPECT_GE(numbered_lines(s.out->text())[0], 14);
}

// Killed while four threads keep writing (each has begun).
void killed_while_flooding(Robustness& f, Mode mode) {
  e2e::Session& s = f.new_session();
  f.start(kFaulted, "robust_writer", mode);
  ASSERT_EQ(f.create(s, kFaulted, {"robust_writer", "4"}), 1);
  for (const char* line : {"w0 20\n", "w1 20\n", "w2 20\n", "w3 20\n"}) {
    ASSERT_TRUE(s.out->wait_for(line)) << line;
  }
  ASSERT_EQ(qvsim_kill(kFaulted), QVSIM_OK);
  EXPECT_EQ(f.wait_program(kFaulted).how, QVSIM_END_KILLED);
  f.end_killed(s, kFaulted);
  EXPECT_EQ(numbered_lines(s.out->text()).size(), 4u);
}

// What a program opened on the host (a file, a socket, a listing) goes with
// it, whether it is killed holding them or returns without closing them; the
// fixture counts the descriptors.
void leaves_descriptors_open(Robustness& f, Mode mode, bool killed) {
  e2e::Session& s = f.new_session();
  f.start(kFaulted, "robust_holder", mode);
  ASSERT_EQ(f.create(s, kFaulted, {"robust_holder", killed ? "wait" : "return", f.scratch("held"), f.scratch("")}), 1);
  if (killed) {
    ASSERT_TRUE(s.out->wait_for("holding\n"));
    ASSERT_EQ(qvsim_kill(kFaulted), QVSIM_OK);
    EXPECT_EQ(f.wait_program(kFaulted).how, QVSIM_END_KILLED);
    f.end_killed(s, kFaulted);
  } else {
    ASSERT_TRUE(s.wait_exit_event());
    EXPECT_EQ(f.destroy(s).exit_code, 0);
    EXPECT_EQ(f.wait_program(kFaulted).how, QVSIM_END_EXIT);
  }
}

// A thread program's link is cut while the host is still writing out its data
// (the host's output is full): the runtime must not hand that buffer out again,
// or the host would write what the program put there next.
void killed_while_the_host_writes(Robustness& f) {
  constexpr std::size_t kWritten = 48 * 1024;  // robust_big_write's
  hosthandles::Handle ends[2];
  std::size_t filler = 0;
#if defined(_WIN32)
  // A pipe of 4 KiB that nobody reads before the kill: the host's write of 48 KiB waits in it.
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 4096));
  ends[0] = hosthandles::ours(read_end);
  ends[1] = hosthandles::ours(write_end);
#else
  ASSERT_TRUE(hosthandles::pipe_create(&ends[0], &ends[1]));
  ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
  ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
  const std::string chunk(512, 'F');
  for (ssize_t n; (n = ::write(ends[1], chunk.data(), chunk.size())) > 0;) filler += static_cast<std::size_t>(n);
  ::fcntl(ends[1], F_SETFL, 0);
#endif

  e2e::Session& s = f.new_session();
  f.start(kFaulted, "robust_big_write", Mode::thread);
  CrtSessionParams p = s.params(kFaulted, CRT_OPT_EXIT_EVENT | CRT_OPT_QUIET_EXIT);
  p.host_stdout = ends[1];
  char name[] = "robust_big_write";
  char* argv[] = {name, nullptr};
  ASSERT_EQ(cruntimeCreate(kFaulted, 1, argv, &p, &s.crt), 1);
  ASSERT_TRUE(s.err->wait_for("writing\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // into the host's write
  ASSERT_EQ(qvsim_kill(kFaulted), QVSIM_OK);
  EXPECT_EQ(f.wait_program(kFaulted).how, QVSIM_END_KILLED);

  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (got.size() < filler + kWritten && std::chrono::steady_clock::now() < deadline) {
    hosthandles::read_some(ends[0], &got, 50);
  }
  f.end_killed(s, kFaulted);
  hosthandles::close(ends[0]);
  hosthandles::close(ends[1]);
  ASSERT_EQ(got.size(), filler + kWritten);
  EXPECT_EQ(got.find_first_not_of('A', filler), std::string::npos) << "the host wrote memory the program reused";
}

// One message of the program's own making; `refused` blocks lie outside the
// window and get an error line, the others are served.
void raw_block(Robustness& f, const char* target, bool refused) {
  std::string output;
  Outcome o = f.run_to_exit("robust_raw_block", {"robust_raw_block", target}, Mode::process, &output);
  EXPECT_EQ(o.exit_code, 0) << "see robust_raw_block for what the number means";
  EXPECT_EQ(output, std::string(target) + ": answered\n");
  EXPECT_EQ(f.lines_with("outside the node's window").size(), refused ? 1u : 0u);
}

// A second session for the node whose program runs is refused with the message
// server's line, written whether the debug lines are off or on; the running
// program goes on (the common check).
void second_create_refused(Robustness& f, bool debug_lines) {
  if (debug_lines) f.restart_library([] {}, 1, true);
  e2e::Session& s = f.new_session();
  EXPECT_EQ(f.create(s, kBystander, {"robust_health"}), 0);
  EXPECT_EQ(s.crt, nullptr);
  const std::vector<std::string> lines = f.lines_with("NodeData NOT VALID");
  ASSERT_EQ(lines.size(), 1u);
  const std::string numbers = std::to_string(kBystander);
  EXPECT_EQ(lines[0].rfind("hostcomm(" + std::to_string(testenv::pid()) + "):QV1IF_add_node_info(node_number=" +
                               numbers + ", dsp_number=" + numbers + ") *** NodeData NOT VALID *** ERROR ",
                           0),
            0u)
      << lines[0];
}

const FaultCase kCases[] = {
    {"DspOpenFails", "qvmanDSPOpen", [](Robustness& f) { create_fails(f, QVSIM_FAULT_DSP_OPEN); }},
    {"DspGetInfoFails", "qvmanDSPGetInfo", [](Robustness& f) { create_fails(f, QVSIM_FAULT_DSP_GET_INFO); }},
    {"MessageCreateFails", "qvmanMessageCreate", [](Robustness& f) { create_fails(f, QVSIM_FAULT_MESSAGE_CREATE); }},
    {"ReplySendFailsOnce", "qvmanMessageSend", [](Robustness& f) { program_rides_out(f, QVSIM_FAULT_MESSAGE_SEND, 1); }},
    {"ReplySendFailsTwice", "qvmanMessageSend", [](Robustness& f) { program_rides_out(f, QVSIM_FAULT_MESSAGE_SEND, 2); }},
    {"ReplyDroppedAfterThreeAttempts", "qvmanMessageSend", reply_dropped},
    {"ReceiveFailsFiveTimes", "qvmanMessageReceive", [](Robustness& f) { program_rides_out(f, QVSIM_FAULT_MESSAGE_RECEIVE, 5); }},
    {"ReceiveFailsForAWhile", "qvmanMessageReceive", receives_fail_for_a_while},
    {"OnlyMessageMeetsOneFailedReceive", "qvmanMessageReceive",
     [](Robustness& f) { alone_rides_out_failed_receives(f, 1); }},
    {"OnlyMessageMeetsFiveFailedReceives", "qvmanMessageReceive",
     [](Robustness& f) { alone_rides_out_failed_receives(f, 5); }},
    {"OnlyMessageMeetsFiftyFailedReceives", "qvmanMessageReceive",
     [](Robustness& f) { alone_rides_out_failed_receives(f, 50); }},
    {"ProcessKilledInARead", "kill_in_request", [](Robustness& f) { killed_in_read(f, Mode::process); }},
    {"ThreadKilledInARead", "kill_in_request", [](Robustness& f) { killed_in_read(f, Mode::thread); }},
    {"ProcessKilledAsItsReplyGoesOut", "kill_during_reply",
     [](Robustness& f) { killed_as_reply_goes_out(f, Mode::process); }},
    {"ThreadKilledAsItsReplyGoesOut", "kill_during_reply",
     [](Robustness& f) { killed_as_reply_goes_out(f, Mode::thread); }},
    {"ProcessKilledWhileFlooding", "kill_while_flooding",
     [](Robustness& f) { killed_while_flooding(f, Mode::process); }},
    {"ThreadKilledWhileFlooding", "kill_while_flooding",
     [](Robustness& f) { killed_while_flooding(f, Mode::thread); }},
    {"ProcessKilledHoldingDescriptors", "kill_holding_descriptors",
     [](Robustness& f) { leaves_descriptors_open(f, Mode::process, true); }},
    {"ThreadKilledHoldingDescriptors", "kill_holding_descriptors",
     [](Robustness& f) { leaves_descriptors_open(f, Mode::thread, true); }},
    {"ProgramReturnsHoldingDescriptors", "exit_holding_descriptors",
     [](Robustness& f) { leaves_descriptors_open(f, Mode::process, false); }},
    {"ThreadKilledWhileTheHostWritesItsData", "kill_in_request",
     killed_while_the_host_writes},
    {"SecondCreateRefusedWithOutputOff", "refused_create", [](Robustness& f) { second_create_refused(f, false); }},
    {"SecondCreateRefusedWithOutputOn", "refused_create", [](Robustness& f) { second_create_refused(f, true); }},
    {"BlockAddressZero", "block_outside_window", [](Robustness& f) { raw_block(f, "zero", true); }},
    {"BlockBelowTheWindow", "block_outside_window", [](Robustness& f) { raw_block(f, "below", true); }},
    {"BlockPastTheWindow", "block_outside_window", [](Robustness& f) { raw_block(f, "past_end", true); }},
    {"BlockStraddlingTheWindowEnd", "block_outside_window",
     [](Robustness& f) { raw_block(f, "straddles_end", true); }},
    {"BlockWrappingAround", "block_outside_window", [](Robustness& f) { raw_block(f, "wraps", true); }},
    {"BlockMisaligned", "block_misaligned", [](Robustness& f) { raw_block(f, "misaligned", false); }},
    {"BlockWithAnUnknownOpcode", "block_unknown_opcode", [](Robustness& f) { raw_block(f, "unknown_opcode", false); }},
};

}  // namespace

TEST_P(Robustness, AFaultLeavesTheLibraryServing) {
  GetParam().run(*this);
  if (HasFatalFailure()) return;
  expect_library_serving();
}

INSTANTIATE_TEST_SUITE_P(Channels, Robustness, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace robust
