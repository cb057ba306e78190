// DSP programs on simulated boards of both byte orders, as threads and as child
// processes, through the four exports: arguments, standard streams, console
// input, the exit report, destruction, refusals and the failure paths.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_fixture.h"

namespace e2e {
namespace {

// The arguments cover a space, a two-byte UTF-8 character and an empty string, each of which must
// arrive unsplit and unchanged. The exit code is 4, equal to argc, and is checked both as the
// session reports it and as the simulator saw it.
TEST_P(EndToEnd, ArgumentsAndStandardStreamsReachTheCallersDescriptors) {
  Session& s = new_session();
  start(1, "e2e_args");
  ASSERT_EQ(create(s, 1, 1, CRT_OPT_EXIT_EVENT, {"e2e_args", "a b", "\xc3\xbc", ""}), 1);
  ASSERT_TRUE(s.wait_exit_event());
  Outcome o = destroy(s);
  EXPECT_EQ(o.exited, 1);
  EXPECT_EQ(o.exit_code, 4);
  QvsimEnd end = wait_program(1);
  EXPECT_EQ(end.how, QVSIM_END_EXIT);
  EXPECT_EQ(end.exit_code, 4);
  // The output has to be finished before the text is compared as a whole.
  s.finish_output();
  EXPECT_EQ(s.out->text(), "argc=4\nargv[0]=e2e_args\nargv[1]=a b\nargv[2]=\xc3\xbc\nargv[3]=\nvia /dev/stdout\n" +
                               exit_message(1, 4));
  EXPECT_EQ(s.err->text(), "on fd 2\nvia /dev/stderr\n");
}

// Nine bytes go in and seven come out: each CR directly before an LF is dropped, so "abc\r\n"
// becomes "abc\n" and "x\r\r\n" keeps its first CR as "x\r\n".
TEST_P(EndToEnd, ConsoleInputHasItsCrLfPairsCollapsed) {
  Session& s = new_session();
  s.feed("abc\r\nx\r\r\n");
  // The whole input and its end are in place before the program starts, so the result does not
  // hang on when the bytes arrive.
  s.input.close_write();  // then the end of input
  start(0, "e2e_input");
  ASSERT_EQ(create(s, 0, 0, CRT_OPT_EXIT_EVENT | CRT_OPT_QUIET_EXIT, {"e2e_input"}), 1);
  ASSERT_TRUE(s.wait_exit_event());
  Outcome o = destroy(s);
  EXPECT_EQ(o.exited, 1);
  EXPECT_EQ(o.exit_code, 1);
  s.finish_output();
  EXPECT_EQ(s.out->text(), "[7:abc\\nx\\r\\n]");
}

TEST_P(EndToEnd, NoConsoleIoReadsNothingAndWritesOnlyTheExitMessage) {
  struct Case {
    std::uint32_t options;
    std::int32_t code;     // 100 + 10 * written + read
    std::string output;
    std::string left_in_input;
  };
  // Without console I/O nothing is written or read, which gives 100, and the four input bytes stay
  // where they were. With it one byte is written and three are read, "ab\r\n" having shrunk to
  // "ab\n": 100 + 10 + 3 = 113.
  const Case cases[] = {{CRT_OPT_NO_CONSOLE_IO, 100, "", "ab\r\n"}, {0, 113, "x", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    Session& s = new_session();
    s.feed("ab\r\n");
    start(2, "e2e_console_probe");
    ASSERT_EQ(create(s, 2, 2, c.options | CRT_OPT_EXIT_EVENT, {"probe"}), 1);
    ASSERT_TRUE(s.wait_exit_event());
    Outcome o = destroy(s);
    EXPECT_EQ(o.exit_code, c.code);
    // Both rounds use board 2, so the first program must be gone before the next one starts.
    wait_program(2);
    s.finish_output();
    EXPECT_EQ(s.out->text(), c.output + exit_message(2, static_cast<std::uint32_t>(c.code)));
    // With the write end closed nothing more can arrive, so what is read next is exactly what the
    // session left behind.
    s.input.close_write();
    std::string left;
    hosthandles::read_some(s.input.read_end, &left, 0);
    EXPECT_EQ(left, c.left_in_input);
  }
}

TEST_P(EndToEnd, TheExitMessageCarriesNodeAndCodeUnlessQuiet) {
  // The message prints the code as unsigned hexadecimal: 0x1f appears as 1f and -1 as ffffffff.
  // The quiet option drops the message alone; the exit is still reported through the event and the
  // destroy call.
  struct Case {
    const char* code;
    std::uint32_t value;
    std::uint32_t options;
  };
  // Board 3 runs node 2: the message names the node.
  for (const Case& c : {Case{"0x1f", 0x1F, 0}, Case{"-1", 0xFFFFFFFFu, 0}, Case{"7", 7, CRT_OPT_QUIET_EXIT}}) {
    SCOPED_TRACE(c.code);
    Session& s = new_session();
    start(3, "e2e_exit");
    ASSERT_EQ(create(s, 3, 2, c.options | CRT_OPT_EXIT_EVENT, {"e2e_exit", c.code}), 1);
    ASSERT_TRUE(s.wait_exit_event());
    Outcome o = destroy(s);
    EXPECT_EQ(o.exited, 1);
    EXPECT_EQ(static_cast<std::uint32_t>(o.exit_code), c.value);
    wait_program(3);
    s.finish_output();
    EXPECT_EQ(s.out->text(), (c.options & CRT_OPT_QUIET_EXIT) ? std::string() : exit_message(2, c.value));
  }
}

TEST_P(EndToEnd, TheExitEventComesAfterTheExitStateIsFinal) {
  Session& s = new_session();
  start(0, "e2e_exit");
  ASSERT_EQ(create(s, 0, 0, CRT_OPT_EXIT_EVENT, {"e2e_exit", "42"}), 1);
  // No destroy call has run yet, so the fields below were filled in by the exit itself.
  ASSERT_TRUE(s.wait_exit_event());
  // The record is the host program's to read once the event has come.
  EXPECT_EQ(s.crt->exited, 1);
  EXPECT_EQ(s.crt->exit_code, 42);
  EXPECT_TRUE(s.out->wait_for(exit_message(0, 42)));
  Outcome o = destroy(s);
  EXPECT_EQ(o.exited, 1);
  EXPECT_EQ(o.exit_code, 42);
}

TEST_P(EndToEnd, WithoutTheOptionTheExitEventStaysQuiet) {
  Session& s = new_session();
  start(0, "e2e_exit");
  ASSERT_EQ(create(s, 0, 0, 0, {"e2e_exit", "3"}), 1);
  // With no event to wait for, the exit message shows that the exit was handled. The event is
  // checked only after that and after the program's end, when a stray signal would have had its
  // chance.
  EXPECT_TRUE(s.out->wait_for(exit_message(0, 3)));
  EXPECT_EQ(wait_program(0).how, QVSIM_END_EXIT);
  EXPECT_FALSE(s.exit_event_signalled());
  EXPECT_EQ(destroy(s).exit_code, 3);
}

TEST_P(EndToEnd, DestroyingARunningProgramEndsItsWaitingRead) {
  Session& s = new_session();
  start(1, "e2e_input");
  ASSERT_EQ(create(s, 1, 1, CRT_OPT_EXIT_EVENT, {"e2e_input", "forever"}), 1);
  s.feed("hi\n");
  ASSERT_TRUE(s.out->wait_for("[3:hi\\n]"));  // the next read waits for input
  // Taken just before the destroy call, so the search below sees only what was logged from then
  // on.
  std::size_t log_start = debug_output_size();
  Outcome o = destroy(s);
  // The program had not exited, so there is no code to report. The -1 is written by the destroy
  // call, as Outcome starts at -2.
  EXPECT_EQ(o.exited, 0);
  EXPECT_EQ(o.exit_code, -1);
  // The waiting read ended at once: nothing was left in service.
  EXPECT_EQ(debug_output_since(log_start).find("STILL IN SERVICE"), std::string::npos);
  EXPECT_FALSE(s.exit_event_signalled());
  // Destroying the session does not wait for a program exit, so the test ends the program itself
  // before the board is reset.
  qvsim_kill(1);
  wait_program(1);
}

TEST_P(EndToEnd, ASecondCreateForALiveNodeLeavesTheLiveSessionAlone) {
  Session& live = new_session();
  start(0, "e2e_input");
  ASSERT_EQ(create(live, 0, 1, CRT_OPT_EXIT_EVENT, {"e2e_input"}), 1);
  Session& second = new_session();
  // The boards differ, 0 and 2, and the node is the same, so it is the node that makes the second
  // call fail. No program is started on board 2.
  EXPECT_EQ(create(second, 2, 1, CRT_OPT_EXIT_EVENT, {"other"}), 0);
  EXPECT_EQ(second.crt, nullptr);

  // The first session must still take input, report its exit and print under its own node after
  // the refusal.
  live.feed("hi\n");
  live.input.close_write();
  ASSERT_TRUE(live.wait_exit_event());
  Outcome o = destroy(live);
  EXPECT_EQ(o.exited, 1);
  EXPECT_EQ(o.exit_code, 1);
  live.finish_output();
  second.finish_output();
  EXPECT_EQ(live.out->text(), "[3:hi\\n]" + exit_message(1, 1));
  EXPECT_EQ(second.out->text(), "");
  EXPECT_FALSE(second.exit_event_signalled());
}

TEST_P(EndToEnd, FailedCreationsReleaseEverythingTheyTook) {
  // The faults hit three different calls of a creation: opening the DSP, asking for its details
  // and creating the message channel. Each is set to strike once on board 2, and the same session
  // and node are then used for a creation that must succeed.
  for (std::int32_t fault : {QVSIM_FAULT_DSP_OPEN, QVSIM_FAULT_DSP_GET_INFO, QVSIM_FAULT_MESSAGE_CREATE}) {
    SCOPED_TRACE(fault);
    Session& s = new_session();
    ASSERT_EQ(qvsim_fault_set(2, fault, 1), QVSIM_OK);
    EXPECT_EQ(create(s, 2, 3, 0, {"x"}), 0);
    EXPECT_EQ(s.crt, nullptr);
    qvsim_fault_clear();
    // The simulator takes a new configuration only while no handle is open.
    EXPECT_EQ(qvsim_configure(&config_), QVSIM_OK);
    // The node is free again and the board works.
    start(2, "e2e_exit");
    ASSERT_EQ(create(s, 2, 3, CRT_OPT_EXIT_EVENT | CRT_OPT_QUIET_EXIT, {"e2e_exit", "9"}), 1);
    ASSERT_TRUE(s.wait_exit_event());
    EXPECT_EQ(destroy(s).exit_code, 9);
    // The next round starts another program on this board.
    wait_program(2);
  }
}

TEST_P(EndToEnd, DestroyClosesTheDspAgain) {
  Session& s = new_session();
  start(1, "e2e_exit");
  ASSERT_EQ(create(s, 1, 1, CRT_OPT_EXIT_EVENT, {"e2e_exit", "0"}), 1);
  ASSERT_TRUE(s.wait_exit_event());
  destroy(s);
  wait_program(1);
  // Accepted only while no DSP handle is open, which makes it a check that the destroy call closed
  // the one it used.
  EXPECT_EQ(qvsim_configure(&config_), QVSIM_OK);
}

// The session s is never passed to create; it only lends a real descriptor that the library did
// not hand out. The program gets the number as text and exits with 0, and the empty output shows
// that nothing was written through it.
TEST_P(EndToEnd, AHandleThatWasNotIssuedIsRefused) {
  Session& s = new_session();
  // The caller's own descriptor for the session's output, and the host's stdout.
  for (int handle : {s.output.write_end, 1}) {
    SCOPED_TRACE(handle);
    start(0, "e2e_raw_handle");
    Session& run = new_session();
    ASSERT_EQ(create(run, 0, 0, CRT_OPT_EXIT_EVENT | CRT_OPT_QUIET_EXIT, {"raw", std::to_string(handle)}), 1);
    ASSERT_TRUE(run.wait_exit_event());
    EXPECT_EQ(destroy(run).exit_code, 0);
    wait_program(0);
  }
  s.finish_output();
  EXPECT_EQ(s.out->text(), "");
}

TEST_P(EndToEnd, LibraryFilesAreFoundInTheRegistryDirectoriesUpToTheFirstGap) {
  namespace fs = std::filesystem;
  const std::string order = big_endian() ? "eb" : "el";
  fs::path dirs[] = {fs::path(directory_) / "d0", fs::path(directory_) / "d1", fs::path(directory_) / "d3"};
  fs::create_directories(dirs[0] / order);
  fs::create_directories(dirs[1]);
  fs::create_directories(dirs[2]);
  std::ofstream(dirs[0] / order / "liba.dll") << "a";
  std::ofstream(dirs[1] / "libb.dll") << "b";
  std::ofstream(dirs[2] / "libc.dll") << "c";
  // Written after SetUp has started the library and without a restart, so the list has to be read
  // later than start-up.
  write_registry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravensys\\Quarvis\\QVMan\\DLLpath]\n\"0\"=\"" + dirs[0].string() +
                 "\"\n\"1\"=\"" + dirs[1].string() + "\"\n\"3\"=\"" + dirs[2].string() + "\"\n");
  Session& s = new_session();
  start(1, "e2e_libraries");
  ASSERT_EQ(create(s, 1, 1, CRT_OPT_EXIT_EVENT | CRT_OPT_QUIET_EXIT, {"libs", "liba.dll", "libb.dll", "libc.dll"}), 1);
  ASSERT_TRUE(s.wait_exit_event());
  EXPECT_EQ(destroy(s).exit_code, 2);
  s.finish_output();
  EXPECT_EQ(s.out->text(), "liba.dll:ok\nlibb.dll:ok\nlibc.dll:2\n");
}

TEST_P(EndToEnd, DestroyRacingRequestsNeverPullsTheSessionFromUnderThem) {
  // The fifth round comes back to board and node 0, which must be free again by then.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    Session& s = new_session();
    start(round % kBoards, "e2e_flood");
    ASSERT_EQ(create(s, round % kBoards, round % kBoards, 0, {"flood", "3"}), 1);
    // Waits until output has arrived, so that the destroy call meets a program that is already
    // sending requests.
    ASSERT_TRUE(s.out->wait_for("0123456789abcdef0123456789abcdef"));
    Outcome o = destroy(s);  // while the writes keep coming
    EXPECT_EQ(o.exited, 0);
    qvsim_kill(round % kBoards);
    wait_program(round % kBoards);
    s.finish_output();
  }
}

// Runs each test four times, as a thread and as a process in both byte orders, with names ending
// in, for example, ThreadBigEndian.
INSTANTIATE_TEST_SUITE_P(Boards, EndToEnd, kAllVariants, variant_name);

}  // namespace
}  // namespace e2e
