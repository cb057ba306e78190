// ExitCodeFunc: the exit message, the exit state, then the events.
#include "session_fixture.h"

#include <chrono>
#include <cstdint>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "session/host_io_callbacks.h"

namespace {

using namespace std::chrono_literals;
using crt_test::is_signalled;
using crt_test::TestSession;

// Reports exits through ExitCodeFunc and checks what a report leaves behind: text in the session's
// output pipe, the exit state in its record, and two events. The options decide whether the
// message is written and whether the caller's exit event is signalled; the state and the done
// event are set in each case of the table. A node without a session gets none of this, though the
// call still returns 0.
constexpr const char* kNode2Message = "\r\nCRunTime : Quarvis # 2 Program Exit Code [1f]\n";

// One row of the table: the session's options and which of the two optional effects they should
// leave.
struct ExitCase {
  const char* name;
  std::uint32_t options;
  bool message;
  bool exit_event;
};

TEST(ExitCodeFunc, WritesTheMessageSetsTheStateAndSignals) {
  const ExitCase cases[] = {
      {"plain", 0, true, false},
      {"exit event", CRT_OPT_EXIT_EVENT, true, true},
      {"quiet", CRT_OPT_QUIET_EXIT, false, false},
      {"quiet with exit event", CRT_OPT_QUIET_EXIT | CRT_OPT_EXIT_EVENT, false, true},
      {"no console io keeps the message", CRT_OPT_NO_CONSOLE_IO, true, false},
  };
  for (const ExitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new session for each row, so that the state and both events start unset.
    TestSession s(2, c.options);
    EXPECT_EQ(session::session_exit_state(*s.record).exited, 0);
    EXPECT_EQ(session::session_exit_state(*s.record).exit_code, -1);
    EXPECT_EQ(ExitCodeFunc(2, 0x1F), 0);
    EXPECT_EQ(s.output.drain(), c.message ? kNode2Message : "");
    session::ExitState state = session::session_exit_state(*s.record);
    EXPECT_EQ(state.exited, 1);
    EXPECT_EQ(state.exit_code, 0x1F);
    EXPECT_TRUE(is_signalled(s.record->crt.done_event));
    EXPECT_EQ(is_signalled(s.exit_event), c.exit_event);
  }
}

TEST(ExitCodeFunc, ShowsTheNodeInDecimalAndTheCodeInHex) {
  TestSession s(17, 0);
  ExitCodeFunc(17, -1);
  EXPECT_EQ(s.output.drain(), "\r\nCRunTime : Quarvis # 17 Program Exit Code [ffffffff]\n");
  // Here -1 is the reported code, but it is also the value before any report; only exited tells
  // the two apart.
  EXPECT_EQ(session::session_exit_state(*s.record).exit_code, -1);
  EXPECT_EQ(session::session_exit_state(*s.record).exited, 1);
}

TEST(ExitCodeFunc, DoesNothingForANodeWithoutSession) {
  TestSession s(3, CRT_OPT_EXIT_EVENT);
  // -1 is below the range, 4 and 31 are nodes with no session, and 32 and 40 lie beyond the five
  // node bits of a pseudo-handle.
  for (std::int32_t node : {-1, 4, 31, 32, 40}) EXPECT_EQ(ExitCodeFunc(node, 5), 0);
  EXPECT_EQ(s.output.drain(), "");
  EXPECT_EQ(session::session_exit_state(*s.record).exited, 0);
  EXPECT_FALSE(is_signalled(s.exit_event));
}

// Whoever wakes on the exit event finds the message written and the state final.
TEST(ExitCodeFunc, TheExitEventComesAfterTheMessageAndTheState) {
  TestSession s(5, CRT_OPT_EXIT_EVENT);
  // The waiter reads the message and the state as soon as it wakes, so an event signalled too
  // early could show up as missing text or "not final".
  auto waiter = std::async(std::launch::async, [&] {
    if (!hosthandles::exit_event_wait(s.exit_event, 10000)) return std::string("no event");
    session::ExitState state = session::session_exit_state(*s.record);
    return s.output.drain() + (state.exited == 1 && state.exit_code == 9 ? "final" : "not final");
  });
  ExitCodeFunc(5, 9);
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiter.get(), "\r\nCRunTime : Quarvis # 5 Program Exit Code [9]\nfinal");
}

TEST(ExitCodeFunc, IsTracedWithTheCodeFirst) {
  TestSession s(6, CRT_OPT_QUIET_EXIT);
  crt_test::TraceRecorder trace;
  ExitCodeFunc(6, 0x1F);
  // The arguments are node then code, but the trace prints them the other way round.
  EXPECT_EQ(trace.outputs(), (std::vector<std::string>{"[ExitCodeFunc|ExitCode:1f|NodeID:6]", "\n"}));
}

// After cruntimeDestroy the caller may close its exit event; it is never signalled
// again, even by a report still under way.
TEST(ExitCodeFunc, ARetiredSessionNeverSignalsTheCallersEvent) {
  TestSession s(7, CRT_OPT_EXIT_EVENT);
  // Holding this reference stands in for a report that is still running when the session is
  // retired.
  session::SessionRef in_flight = session::acquire_session(7);
  ASSERT_TRUE(in_flight);
  // Waits up to 20 ms for the reference to go and returns false because it is still held; the
  // session is retired all the same.
  EXPECT_FALSE(session::session_retire(s.record, 20ms));
  s.record = nullptr;
  // The reference keeps the session usable after its retirement, but the caller's event is already
  // out of reach.
  EXPECT_FALSE(session::session_signal_exit_event(*in_flight));
  EXPECT_FALSE(is_signalled(s.exit_event));
  EXPECT_EQ(ExitCodeFunc(7, 1), 0);  // the slot is empty now
  EXPECT_EQ(s.output.drain(), "");
}

}  // namespace
