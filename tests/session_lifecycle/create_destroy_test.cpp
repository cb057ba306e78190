// cruntimeCreate and cruntimeDestroy call by call: what reaches the message
// server, the window arithmetic, the console switch, the library directories, the
// start event, the failure paths and the refusal of a node that is taken.
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lifecycle_fixture.h"
#include "platform/host_settings.h"
#include "platform/event.h"
#include "searchpath/dllpath.h"
#include "session/console_handles.h"
#include "session/host_io_callbacks.h"

namespace crt_test {
namespace {

using ::testing::ElementsAre;

using CreateTest = LifecycleTest;

// Every path DLLPath_open tries, in order.
std::vector<std::string> g_tried;
// Failing each open makes the search move on to its next candidate, so one lookup lists them all.
// The callback has no context argument, which is why the list is a global.
std::int32_t record_open(const char* path, std::int32_t, std::int32_t) {
  g_tried.emplace_back(path);
  return -1;
}
// The list is cleared first because it outlives a lookup; the caller gets a copy that the next
// lookup can't change.
std::vector<std::string> lookup_candidates(const char* name) {
  g_tried.clear();
  DLLPath_open(name, record_open, 1);
  return g_tried;
}

TEST_F(CreateTest, RegistersTheNodeWithItsPseudoHandlesAndWindow) {
  struct Case {
    std::int32_t node;
    std::uint32_t in, out, err;
  };
  // The top byte of a pseudo-handle is the node times 8 plus the stream (0 in, 1 out, 2 err) and
  // the low three bytes are 5A5A5A. Node 31 gives 248, or F8, so its handles start with F8, F9 and
  // FA. 0 and 31 are the two ends of the node range.
  for (const Case& c : {Case{0, 0x5A5A5A, 0x15A5A5A, 0x25A5A5A}, Case{31, 0xF85A5A5Au, 0xF95A5A5Au, 0xFA5A5A5Au}}) {
    // The fakes add up calls, and the lists below are compared whole, so the second node must
    // start from an empty record.
    fakes::reset();
    CrtSession* s = create(3, c.node);
    ASSERT_NE(s, nullptr);
    fakes::World w = fakes::snapshot();
    EXPECT_THAT(w.calls, ElementsAre("qvmanDSPOpen(3)", "qvmanDSPGetInfo", "QV1IF_add_node_info(" +
                                                                               std::to_string(c.node) + ")"));
    ASSERT_EQ(w.added.size(), 1u);
    const fakes::AddedNode& a = w.added[0];
    EXPECT_EQ(a.node_number, c.node);
    EXPECT_THAT(a.args, ElementsAre("prog"));
    EXPECT_EQ(a.stdin_handle, c.in);
    EXPECT_EQ(a.stdout_handle, c.out);
    EXPECT_EQ(a.stderr_handle, c.err);
    EXPECT_EQ(a.window_base, w.info.host_address);
    EXPECT_EQ(a.dsp_memory_start, 0x80000000u);
    // The end is one past the last byte: start plus size, here 0x80001000.
    EXPECT_EQ(a.dsp_memory_end, 0x80000000u + 4096);
    EXPECT_EQ(a.dsp_number, 3);

    EXPECT_EQ(s->node_number, c.node);
    EXPECT_EQ(s->dsp_number, 3);
    EXPECT_EQ(s->registered, 1);
    EXPECT_EQ(s->exited, 0);
    EXPECT_EQ(s->exit_code, -1);
    EXPECT_EQ(s->host_stdout, output_.write_end);
    EXPECT_EQ(&session::gCrtSessions[c.node].load()->crt, s);

    // Starts at 0 so that the -1 checked below can only have been stored by the destroy: no exit
    // was reported, which is also why the result is 0.
    std::int32_t code = 0;
    EXPECT_EQ(cruntimeDestroy(s, &code), 0);
    EXPECT_EQ(code, -1);
    // The list covers create and destroy together and fixes the order of teardown: the node is
    // removed and waited on until idle before its DSP is closed, so a request still being served
    // does not outlast the DSP handle.
    EXPECT_THAT(fakes::calls(),
                ElementsAre("qvmanDSPOpen(3)", "qvmanDSPGetInfo", "QV1IF_add_node_info(" + std::to_string(c.node) + ")",
                            "QV1IF_remove_node_info(" + std::to_string(c.node) + ")",
                            "QV1IF_wait_node_idle(" + std::to_string(c.node) + ")", "qvmanDSPClose(3)"));
    EXPECT_EQ(session::gCrtSessions[c.node].load(), nullptr);
    EXPECT_EQ(fakes::snapshot().dsp_handles_open, 0);
  }
}

TEST_F(CreateTest, AWindowThatEndsAt4GiBEndsAtZero) {
  fakes::with_world([](fakes::World& w) {
    w.info.dsp_address = 0xFFFFF000u;
    w.info.size = 0x1000;
  });
  CrtSession* s = create(0, 2);
  ASSERT_NE(s, nullptr);
  fakes::World w = fakes::snapshot();
  ASSERT_EQ(w.added.size(), 1u);
  EXPECT_EQ(w.added[0].dsp_memory_start, 0xFFFFF000u);
  // 0xFFFFF000 + 0x1000 is 0x100000000, which wraps to 0 in 32 bits. An end below the start is
  // therefore a valid window that reaches the top of the address space.
  EXPECT_EQ(w.added[0].dsp_memory_end, 0u);
  cruntimeDestroy(s, nullptr);
}

// The two statuses and the result have opposite senses: 0 is success for the open and info
// statuses, but failure for `add_result`. `calls` is the full list expected from the failing
// create, its clean-up included.
struct FailingStep {
  const char* name;
  std::int32_t open_status, info_status, add_result;
  std::vector<std::string> calls;
};

class CreateFailure : public LifecycleTest, public ::testing::WithParamInterface<FailingStep> {};

TEST_P(CreateFailure, ReleasesWhatTheStepsBeforeAcquired) {
  const FailingStep& c = GetParam();
  fakes::with_world([&](fakes::World& w) {
    w.dsp_open_status = c.open_status;
    w.dsp_info_status = c.info_status;
    w.add_node_result = c.add_result;
  });
  // The option and the registry value together ask for a console, so the clean-up is tested for a
  // session that wants one as well.
  CrtSessionParams p = params(6, CRT_OPT_CONSOLE);
  write_registry(std::string(kTavikKey) + "\"Console\"=dword:00000001\n");
  // A marker that is only compared, not dereferenced. It shows that a failed create leaves the
  // caller's pointer unwritten instead of setting it to null.
  CrtSession* untouched = reinterpret_cast<CrtSession*>(0x1234);
  CrtSession* out = untouched;
  EXPECT_EQ(cruntimeCreate(4, 0, nullptr, &p, &out), 0);
  EXPECT_EQ(out, untouched);
  EXPECT_EQ(fakes::calls(), c.calls);
  EXPECT_EQ(fakes::snapshot().dsp_handles_open, 0);
  EXPECT_EQ(session::gCrtSessions[6].load(), nullptr);
  // The node is free again.
  fakes::reset();
  // Were the slot for node 6 still claimed by the failed create, this one would be refused as a
  // node in use.
  CrtSession* s = create(4, 6);
  ASSERT_NE(s, nullptr);
  cruntimeDestroy(s, nullptr);
}

// Each row undoes only what was acquired: a failed open has nothing to close, a failed info query
// closes the DSP, and a refused registration closes it too but does not remove a node that was not
// added. The last argument names the cases, and gtest accepts only letters, digits and underscores
// there.
INSTANTIATE_TEST_SUITE_P(
    Steps, CreateFailure,
    ::testing::Values(FailingStep{"DspOpen", 7, 0, 1, {"qvmanDSPOpen(4)"}},
                      FailingStep{"DspInfo", 0, 9, 1, {"qvmanDSPOpen(4)", "qvmanDSPGetInfo", "qvmanDSPClose(4)"}},
                      FailingStep{"Registration",
                                  0,
                                  0,
                                  0,
                                  {"qvmanDSPOpen(4)", "qvmanDSPGetInfo", "QV1IF_add_node_info(6)", "qvmanDSPClose(4)"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CreateTest, AFailedRegistrationReleasesTheConsoleItTook) {
  write_registry(std::string(kTavikKey) + "\"Console\"=dword:00000001\n");
  fakes::with_world([](fakes::World& w) { w.add_node_result = 0; });
  EXPECT_EQ(create(1, 3, CRT_OPT_CONSOLE), nullptr);
#if defined(_WIN32)
  // The console was taken and freed: the process has none, so it may make one.
  EXPECT_FALSE(has_console());
  EXPECT_TRUE(::AllocConsole());
  ::FreeConsole();
#else
  // Shows that a terminal was really made before the registration failed; without this the release
  // below would prove nothing.
  EXPECT_EQ(consoles_created_, 1);
  // The pseudo-terminal was released: its master sees the hang-up.
  pollfd p{master_, POLLIN, 0};
  // poll reports a hang-up even though only POLLIN is asked for. The five seconds keep a terminal
  // that was not released from hanging the test.
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  EXPECT_NE(p.revents & (POLLHUP | POLLIN), 0);
#endif
}

TEST_F(CreateTest, RefusesBadArgumentsAndNodesOutOfRange) {
  CrtSessionParams p = params(0);
  CrtSession* out = nullptr;
  EXPECT_EQ(cruntimeCreate(0, 0, nullptr, nullptr, &out), 0);
  EXPECT_EQ(cruntimeCreate(0, 0, nullptr, &p, nullptr), 0);
  // Valid nodes are 0 to 31, so 32 is the first one past the table.
  for (std::int32_t node : {32, -1, 1000}) {
    p.node_number = node;
    EXPECT_EQ(cruntimeCreate(0, 0, nullptr, &p, &out), 0) << node;
  }
  EXPECT_EQ(out, nullptr);
  // The arguments are checked before anything is acquired: not even the DSP was opened.
  EXPECT_TRUE(fakes::calls().empty());
}

TEST_F(CreateTest, ASecondCreateForALiveNodeTouchesNothing) {
  write_registry(std::string(kTavikKey) + "\"Console\"=dword:00000001\n");
  CrtSession* live = create(2, 9, CRT_OPT_CONSOLE);
  ASSERT_NE(live, nullptr);
  ASSERT_TRUE(has_console());
  session::SessionRecord* record = session::gCrtSessions[9].load();
  // Forgets the first create's calls, so the list compared below belongs to the second create
  // alone.
  fakes::with_world([](fakes::World& w) { w.calls.clear(); });

  CrtSession* second = nullptr;
  CrtSessionParams p = params(9, CRT_OPT_CONSOLE);
  // DSP 5 differs from the live session's DSP 2, so the report (9, 5) is seen to name the node and
  // the DSP of the refused request.
  EXPECT_EQ(cruntimeCreate(5, 0, nullptr, &p, &second), 0);
  EXPECT_EQ(second, nullptr);
  // Only the server's line of a node in use; no DSP opened, nothing registered or closed.
  EXPECT_EQ(fakes::calls(), std::vector<std::string>{"QV1IF_report_node_in_use(9, 5)"});
  EXPECT_EQ(session::gCrtSessions[9].load(), record);

  // The live session's console still works: its output reaches the terminal.
  const char text[] = "still here";
  std::uint32_t out = session::make_console_pseudo_handle(9, session::kConsoleOutput);
  EXPECT_EQ(WriteFunc(out, text, sizeof text - 1), static_cast<std::int32_t>(sizeof text - 1));
  EXPECT_TRUE(console_shows(text));
  cruntimeDestroy(live, nullptr);
}

TEST_F(CreateTest, DestroyReportsTheExitOrItsAbsence) {
  CrtSession* exited = create(0, 1);
  CrtSession* running = create(1, 2);
  ASSERT_NE(exited, nullptr);
  ASSERT_NE(running, nullptr);
  // The first argument is the node, not the DSP: node 1 runs on DSP 0 here. The exit is recorded
  // in that node's session and its message goes to the session's standard output.
  EXPECT_EQ(ExitCodeFunc(1, 5), 0);
  EXPECT_EQ(output_.available(), "\r\nCRunTime : Quarvis # 1 Program Exit Code [5]\n");

  std::int32_t code = 0;
  // The result tells whether the program had exited, and the code comes back separately. A result
  // of 0 with code -1 means that it was still running.
  EXPECT_EQ(cruntimeDestroy(exited, &code), 1);
  EXPECT_EQ(code, 5);
  code = 0;
  EXPECT_EQ(cruntimeDestroy(running, &code), 0);
  EXPECT_EQ(code, -1);
}

TEST_F(CreateTest, DestroyRefusesWhatIsNotALiveSession) {
  CrtSession* s = create(0, 1);
  ASSERT_NE(s, nullptr);
  cruntimeDestroy(s, nullptr);
  fakes::with_world([](fakes::World& w) { w.calls.clear(); });

  CrtSession stranger{};
  // Three kinds of pointer are refused: one whose session is already destroyed, one to storage
  // that create did not return, and null. The code is set to -1 even then, so a caller that
  // ignores the result doesn't read a stale value.
  for (CrtSession* bad : {s, &stranger, static_cast<CrtSession*>(nullptr)}) {
    std::int32_t code = 0;
    EXPECT_EQ(cruntimeDestroy(bad, &code), 0);
    EXPECT_EQ(code, -1);
  }
  EXPECT_TRUE(fakes::calls().empty());
}

TEST_F(CreateTest, DestroyEndsItsOwnSessionsReadsOnly) {
  CrtSession* a = create(0, 1);
  CrtSession* b = create(1, 2);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Both sessions read from this one pipe. If the read for the destroyed node 1 took the two
  // bytes, node 2 would find nothing; instead node 1 gets 0, the end of input, and the bytes stay
  // for node 2.
  ASSERT_TRUE(hosthandles::write_all(input_.write_end, "x\n"));
  cruntimeDestroy(a, nullptr);
  char buffer[8] = {};
  EXPECT_EQ(ReadFunc(session::make_console_pseudo_handle(1, session::kConsoleInput), buffer, sizeof buffer), 0);
  EXPECT_EQ(ReadFunc(session::make_console_pseudo_handle(2, session::kConsoleInput), buffer, sizeof buffer), 2);
  EXPECT_EQ(std::string(buffer, 2), "x\n");
  cruntimeDestroy(b, nullptr);
}

// `registry` and `options` are the two inputs of the decision and `console` the expected outcome.
struct ConsoleSwitch {
  const char* name;
  std::string registry;
  std::uint32_t options;
  bool console;
};

class ConsoleSwitchTest : public LifecycleTest, public ::testing::WithParamInterface<ConsoleSwitch> {};

TEST_P(ConsoleSwitchTest, DecidesWhetherTheSessionGetsItsOwnConsole) {
  const ConsoleSwitch& c = GetParam();
  write_registry(c.registry);
  CrtSession* s = create(0, 7, c.options, 300);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(has_console(), c.console);
  // With its own console a session ignores the handles passed in its parameters; without one it
  // uses exactly those.
  if (c.console) {
    EXPECT_NE(s->host_stdout, output_.write_end);
    EXPECT_TRUE(is_console(s->host_stdin));
#if defined(_WIN32)
    EXPECT_NE(s->host_stdin, s->host_stderr);  // CONIN$ and CONOUT$ of the console's own
#else
    EXPECT_EQ(s->host_stdin, s->host_stderr);  // the one pseudo-terminal
#endif
  } else {
    EXPECT_EQ(s->host_stdin, input_.read_end);
    EXPECT_EQ(s->host_stdout, output_.write_end);
    EXPECT_EQ(s->host_stderr, error_.write_end);
  }
  cruntimeDestroy(s, nullptr);
}

const std::string kTavik = kTavikKey;

// A console needs both the option and a registry value of exactly 1, as a number or as the string
// "1"; 2 and "11" do not count. 0xFFFFFFC1 sets every bit except 1 to 5 and still gives no
// console, so no bit it sets can stand in for the option.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleSwitchTest,
    ::testing::Values(ConsoleSwitch{"Dword1", kTavik + "\"Console\"=dword:00000001\n", CRT_OPT_CONSOLE, true},
                      ConsoleSwitch{"String1", kTavik + "\"Console\"=\"1\"\n", CRT_OPT_CONSOLE, true},
                      ConsoleSwitch{"Dword2", kTavik + "\"Console\"=dword:00000002\n", CRT_OPT_CONSOLE, false},
                      ConsoleSwitch{"String11", kTavik + "\"Console\"=\"11\"\n", CRT_OPT_CONSOLE, false},
                      ConsoleSwitch{"NoKey", "", CRT_OPT_CONSOLE, false},
                      ConsoleSwitch{"OptionClear", kTavik + "\"Console\"=dword:00000001\n", 0, false},
                      ConsoleSwitch{"OtherBitsIgnored", kTavik + "\"Console\"=dword:00000001\n", 0xFFFFFFC1u, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CreateTest, ConsoleSizeGivesEightyByTheLowSixteenBitsOfTheLines) {
  write_registry(kTavik + "\"Console\"=dword:00000001\n");
  // 0x1012C is 65836; without the bit above the low sixteen it is 0x012C, which is 300. The width
  // of 80 is fixed and not taken from the parameters.
  CrtSession* s = create(0, 7, CRT_OPT_CONSOLE | CRT_OPT_CONSOLE_SIZE, 0x1012C);  // 300 in the low bits
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(console_size(s->host_stdout), std::make_pair(80, 300));
  cruntimeDestroy(s, nullptr);
}

// A path as the search builds it: on Windows every separator is a backslash.
std::string native(std::string path) {
#if defined(_WIN32)
  // Only a Windows build changes the path, so the expected lists can be written once with forward
  // slashes.
  for (char& c : path)
    if (c == '/') c = '\\';
#endif
  return path;
}

TEST_F(CreateTest, LibraryDirectoriesUpToTheFirstGap) {
  write_registry(std::string(kDllPathKey) + "\"0\"=\"/opt/a\"\n\"1\"=\"/opt/b\"\n\"3\"=\"/opt/d\"\n");
  CrtSession* s = create(0, 1);
  ASSERT_NE(s, nullptr);
  // Value "2" is missing, so reading stops there and "3" is not reached.
  EXPECT_EQ(searchpath::testing::count(), 2u);
  // The name is tried as given first. The directories follow in reverse, the last one read first,
  // each with its "el" subdirectory right after it, so /opt/b wins over /opt/a.
  EXPECT_THAT(lookup_candidates("lib.dll"),
              ElementsAre("lib.dll", native("/opt/b/lib.dll"), native("/opt/b/el/lib.dll"), native("/opt/a/lib.dll"),
                          native("/opt/a/el/lib.dll")));
  cruntimeDestroy(s, nullptr);
}

TEST_F(CreateTest, ALibraryDirectoryEndsWithinItsData) {
  // Binary data without a terminating zero, and a string with a zero inside.
  write_registry(std::string(kDllPathKey) + "\"0\"=hex:2f,61,62\n\"1\"=hex(1):2f,00,63,00,00,00,64,00\n");
  CrtSession* s = create(0, 1);
  ASSERT_NE(s, nullptr);
  // Value "1" yields /c, cut at the zero inside its data, and value "0" yields /ab, which stops at
  // the end of its data although no zero marks it. The later value again comes first.
  EXPECT_THAT(lookup_candidates("x"),
              ElementsAre("x", native("/c/x"), native("/c/el/x"), native("/ab/x"), native("/ab/el/x")));
  cruntimeDestroy(s, nullptr);
}

TEST_F(CreateTest, NoDllPathKeyAddsNothing) {
  // The registry has content but no directory key, so it is the missing key that is met here, and
  // create succeeds regardless.
  write_registry(std::string(kQvmanKey) + "\"QVCRTDebug\"=dword:00000000\n");
  CrtSession* s = create(0, 1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(searchpath::testing::count(), 0u);
  cruntimeDestroy(s, nullptr);
}

#if !defined(_WIN32)
// The settings are those read at start-up: a registry variable changed afterwards
// (as a DSP program's putenv would have changed it) steers no later session.
TEST_F(CreateTest, ARegistryVariableChangedAfterStartUpChangesNothing) {
  write_registry(std::string(kQvmanKey) + "\"QVCRTDebug\"=dword:00000000\n");
  // The second registry file lists one directory while the first lists none, so the count after a
  // create tells which file was used: 0 for the first, 1 for the planted one.
  const std::string planted = testenv::make_temp_directory("qvcrt-planted-") + "/planted.reg";
  {
    std::FILE* file = std::fopen(planted.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravensys\\Quarvis\\QVMan\\DLLpath]\n\"0\"=\"/planted\"\n",
               file);
    std::fclose(file);
  }
  // Must come before the variable is changed: this call fixes the settings that the next create
  // uses.
  platform::host_settings_read();  // as cruntimeInit reads them
  testenv::set("QVCRT_REGISTRY", planted.c_str());
  CrtSession* s = create(0, 1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(searchpath::testing::count(), 0u);
  cruntimeDestroy(s, nullptr);
  // Read again (the next start-up), the file it names now counts.
  platform::host_settings_read();
  s = create(0, 1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(searchpath::testing::count(), 1u);
  cruntimeDestroy(s, nullptr);
  std::error_code ignored;
  // The error_code overload doesn't throw on a file system error, so a failed clean-up can't fail
  // the test.
  std::filesystem::remove_all(std::filesystem::path(planted).parent_path(), ignored);
}
#endif

TEST_F(CreateTest, SignalsTheStartEventOfItsDspNumber) {
  // Gives a number from 40000 to 59999 that depends on the process, because the event's name is
  // built from it and test processes running side by side should not signal each other.
  std::int32_t dsp = 40000 + testenv::pid() % 20000;
  std::string name = "QVCRTStartEvent" + std::to_string(dsp);
  // The waiter's event has to exist before the create, which signals an event already there but
  // makes none itself.
  platform::NamedEvent* event = platform::named_event_create(name.c_str());
  ASSERT_NE(event, nullptr);
  CrtSession* s = create(dsp, 12);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(platform::named_event_wait(event, 5000), platform::WaitResult::signalled);
  platform::named_event_close(event, true);
  cruntimeDestroy(s, nullptr);
  // Without a waiter no event is created.
  EXPECT_EQ(platform::named_event_signal_existing(name.c_str()), false);
}

}  // namespace
}  // namespace crt_test
