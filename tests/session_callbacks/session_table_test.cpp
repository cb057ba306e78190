// The session data model: a new record's defaults, the table, references that
// keep a record alive under a running callback, retirement.
#include "session_fixture.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "platform/console.h"
#include "session/session_table.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace {

using namespace std::chrono_literals;

session::SessionRecord* new_record(std::int32_t node) {
  CrtSessionParams params{};
  params.options = CRT_OPT_QUIET_EXIT | 0x1;
  params.host_stdin = 10;
  params.host_stdout = 11;
  params.host_stderr = 12;
  params.console_lines = 300;
  params.exit_event = 13;
  params.node_number = node;
  static char arg0[] = "prog";
  static char* argv[] = {arg0, nullptr};
  return session::session_new(params, 3, 1, argv);
}

TEST(SessionTable, ANewRecordStartsAsCreateFillsIt) {
  session::SessionRecord* r = new_record(4);
  ASSERT_NE(r, nullptr);
  const CrtSession& s = r->crt;
  EXPECT_EQ(s.options, CRT_OPT_QUIET_EXIT | 0x1u);
  EXPECT_EQ(s.host_stdin, 10);
  EXPECT_EQ(s.host_stdout, 11);
  EXPECT_EQ(s.host_stderr, 12);
  EXPECT_EQ(s.exit_event, 13);
  EXPECT_EQ(s.node_number, 4);
  EXPECT_EQ(s.dsp_number, 3);
  EXPECT_EQ(s.argc, 1);
  EXPECT_EQ(s.exit_code, -1);
  EXPECT_EQ(s.exited, 0);
  EXPECT_EQ(s.registered, 0);
  EXPECT_EQ(s.done_event, platform::kInvalidEvent);
  EXPECT_FALSE(r->shut_down.load());
  EXPECT_EQ(session::session_from_public(&r->crt), r);
  EXPECT_TRUE(session::session_retire(r));  // never published: just released
}

TEST(SessionTable, SlotsHoldOneRecordPerNode) {
  session::SessionRecord* a = new_record(9);
  session::SessionRecord* b = new_record(9);
  EXPECT_EQ(session::session_table_exchange(9, a), nullptr);
  EXPECT_EQ(session::session_table_exchange(9, b), a);
  EXPECT_EQ(session::session_table_exchange(32, a), nullptr);
  EXPECT_EQ(session::session_table_exchange(-1, a), nullptr);
  {
    session::SessionRef held = session::acquire_session(9);
    EXPECT_EQ(&*held, b);
  }
  EXPECT_FALSE(session::acquire_session(32));
  EXPECT_FALSE(session::acquire_session(0xFFFFFFFFu));
  EXPECT_FALSE(session::acquire_session(8));

  // Retiring a record that lost its slot (a failed create restored the slot)
  // leaves the slot alone.
  EXPECT_TRUE(session::session_retire(a));
  EXPECT_EQ(session::acquire_session(9).operator->(), b);
  session::session_table_clear();
  EXPECT_FALSE(session::acquire_session(9));
  EXPECT_TRUE(session::session_retire(b));
}

TEST(SessionTable, ARecordOutlivesItsRetirementWhileACallbackHoldsIt) {
  session::SessionRecord* r = new_record(10);
  r->crt.done_event = platform::event_create(true);
  session::session_table_exchange(10, r);
  session::SessionRef callback = session::acquire_session(10);
  ASSERT_TRUE(callback);

  EXPECT_FALSE(session::session_retire(r, 20ms));  // bounded, not hung
  EXPECT_FALSE(session::acquire_session(10));
  // Still a valid record for the callback: shut down, retired, events open.
  EXPECT_TRUE(callback->shut_down.load());
  EXPECT_TRUE(crt_test::is_signalled(callback->shutdown_event));
  EXPECT_TRUE(platform::event_signal(callback->crt.done_event));
  session::session_report_exit(*callback, 4);
  EXPECT_EQ(session::session_exit_state(*callback).exit_code, 4);
  callback.reset();  // the last reference releases the record
}

TEST(SessionTable, ShutdownIsPerSessionAndIdempotent) {
  session::SessionRecord* a = new_record(11);
  session::SessionRecord* b = new_record(12);
  session::session_begin_shutdown(a);
  session::session_begin_shutdown(a);
  EXPECT_TRUE(a->shut_down.load());
  EXPECT_FALSE(b->shut_down.load());
  EXPECT_FALSE(crt_test::is_signalled(b->shutdown_event));
  session::session_retire(a);
  session::session_retire(b);
}

#if defined(_WIN32)
// A session on the process's own console: its streams and its exit message
// are the console's, which is titled and 80 columns by the rows asked for, and
// the console's handles stay with the session until it is released.
TEST(SessionTable, ASessionOnItsOwnConsole) {
  session::SessionRecord* r = new_record(13);
  ASSERT_TRUE(session::session_attach_console(*r, 300));
  EXPECT_EQ(r->crt.host_stdin, r->console.input);
  EXPECT_EQ(r->crt.host_stdout, r->console.output);
  EXPECT_EQ(r->crt.host_stderr, r->console.error);
  const HANDLE output = hosthandles::os(r->crt.host_stdout);
  char title[64] = {};
  ::GetConsoleTitleA(title, sizeof title);
  EXPECT_STREQ(title, "Quarvis Console");
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ASSERT_TRUE(::GetConsoleScreenBufferInfo(output, &info));
  EXPECT_EQ(info.dwSize.X, 80);
  EXPECT_EQ(info.dwSize.Y, 300);
  session::session_table_exchange(13, r);

  EXPECT_EQ(WriteFunc(session::make_console_pseudo_handle(13, session::kConsoleOutput), "out\n", 4), 4);
  char shown[4] = {};
  DWORD read = 0;
  ASSERT_TRUE(::ReadConsoleOutputCharacterA(output, shown, 3, COORD{0, 0}, &read));
  EXPECT_EQ(std::string(shown, read), "out");

  platform::console_free();  // as cruntimeDestroy does, before the record goes
  DWORD flags = 0;
  EXPECT_TRUE(::GetHandleInformation(output, &flags));
  EXPECT_TRUE(session::session_retire(r));
  EXPECT_FALSE(::GetHandleInformation(output, &flags));
}
#else
bool keep_master(std::int32_t master, void* context) {
  *static_cast<int*>(context) = master;
  return true;
}

// A session on its own console: its streams and its exit message are the
// console's, and the console's descriptors stay with it until it is released.
TEST(SessionTable, ASessionOnItsOwnConsole) {
  int master = -1;
  platform::console_set_terminal_hook(keep_master, &master);
  session::SessionRecord* r = new_record(13);
  ASSERT_TRUE(session::session_attach_console(*r, 25));
  platform::console_set_terminal_hook(nullptr, nullptr);
  ASSERT_GE(master, 0);
  EXPECT_EQ(r->crt.host_stdin, r->console.input);
  EXPECT_EQ(r->crt.host_stdout, r->console.output);
  EXPECT_EQ(r->crt.host_stderr, r->console.error);
  int console_fd = r->crt.host_stdout;
  session::session_table_exchange(13, r);

  EXPECT_EQ(WriteFunc(session::make_console_pseudo_handle(13, session::kConsoleOutput), "out\n", 4), 4);
  std::string seen;
  char buffer[256];
  while (seen.find("out") == std::string::npos) {
    pollfd p{master, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    ssize_t n = ::read(master, buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_NE(seen.find("\x1b]0;Quarvis Console\a"), std::string::npos);

  platform::console_free();  // as cruntimeDestroy does, before the record goes
  EXPECT_NE(::fcntl(console_fd, F_GETFD), -1);
  EXPECT_TRUE(session::session_retire(r));
  EXPECT_EQ(::fcntl(console_fd, F_GETFD), -1);
  ::close(master);
}

#endif

}  // namespace
