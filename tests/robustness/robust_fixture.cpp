/*
 * Runs the library against simulated boards for one fault case, then checks that it still serves
 * and has given back its descriptors. A bystander program works on its own node while the case
 * disturbs another, and its numbered output lines show whether service continues. A program is
 * started on a board first and held there, then gets a session; after its exit the session is
 * destroyed and the program's end is collected from the simulator. Sessions stay in one list until
 * teardown, which releases what a case left behind.
 */
#include "robust_fixture.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "dsp/qvdsp_host.h"
#include "figures_log.h"
#include "hostcomm/hostcomm_testing.h"
#include "platform/debug_output.h"
#include "tests/hostcomm_e2e/line_log.h"
#include "rpcserv/allocation.h"
#include "scratch_config.h"
#include "searchpath/dllpath_testing.h"
#include "tests/common/portable.h"

namespace robust {
namespace {

// Set before any thread runs. Named events of test processes side by side must
// not meet (read once per process). A death test's child ends with threads still
// running, as any process that exits does: ThreadSanitizer must not take them
// for leaks there.
const bool kEnvironmentSet = [] {
  std::string ns = "qvrobust" + std::to_string(testenv::pid());
  const char* tsan = std::getenv("TSAN_OPTIONS");
  const std::string options = std::string(tsan != nullptr ? tsan : "") + ":report_thread_leaks=0";
  return testenv::set("QV_EVENT_NAMESPACE", ns.c_str()) && testenv::set("TSAN_OPTIONS", options.c_str());
}();

// The window runs from 0x80000000 up to, but not including, 0x80100000. The raw block program
// derives its bad addresses from it: its "past_end" is 0x80100000 and its "below" 0x7FFFF000.
constexpr std::uint32_t kBoardMemory = 1u << 20;
constexpr std::uint32_t kBoardAddress = 0x80000000u;
// Rounds the bystander must make after a fault to count as still served.
constexpr std::int32_t kServedRounds = 3;

// The library's error lines (and the count of server threads, a debug line,
// and the refusals of a host setting); the rest of the debug lines is dropped.
bool error_or_server_count(const std::string& line) {
  // A line that matches none of these texts is not kept, so lines_with() cannot find it; a test
  // that looks for a new message needs its text added here.
  return line.find("***") != std::string::npos || line.find("servers created") != std::string::npos ||
         line.find("is a host setting") != std::string::npos;
}

hce2e::LineLog g_log(error_or_server_count);

void clear_injected_faults() {
  qvsim_fault_clear();
  rpcserv::testing::fail_allocation_after(-1);
  hostcomm::testing::clear_injected_failures();
  searchpath::testing::set_allocator(nullptr);
}

// The condition is tested before the clock, so one that already holds succeeds without sleeping.
bool wait_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The lines "tick 0", "tick 1", ... in order and whole; their number, or -1.
std::int32_t count_ticks(const std::string& text) {
  // "tick 0\ntick 1\n" gives 2 and "tick 0\ntick 2\n" gives -1. Empty text gives 0, so callers
  // must ask for more than 0 to know that a round was made.
  std::istringstream lines(text);
  std::string line;
  std::int32_t next = 0;
  while (std::getline(lines, line)) {
    if (line != "tick " + std::to_string(next)) return -1;
    ++next;
  }
  return next;
}

}  // namespace

void Robustness::SetUp() {
  ASSERT_TRUE(kEnvironmentSet);
  // The simulator keeps descriptors of its own from its first use on.
  qvsim_reset();
  // The baseline is taken after the simulator's first use, or its own descriptors would count as
  // leaks in TearDown().
  descriptors_before_ = figures::open_descriptors();
  descriptor_targets_before_ = figures::descriptor_targets();
  directory_ = figures::make_config_directory("qvcrt-robust");
  ASSERT_FALSE(directory_.empty());
  // Registry and profile must be in place before cruntimeInit(), as the settings are read at the
  // library's start.
  ASSERT_TRUE(registry_.use(scratch("registry.reg")));
  write_registry("");
  write_profile(false);
  g_log.clear();
  platform::debug_output_set_sink(&hce2e::LineLog::sink, &g_log);

  QvsimConfig config{};
  config.board_count = kBoards;
  for (int b = 0; b < kBoards; ++b) config.board[b] = QvsimBoardConfig{kBoardAddress, kBoardMemory, QVSIM_LITTLE_ENDIAN};
  ASSERT_EQ(qvsim_configure(&config), QVSIM_OK);
  ASSERT_EQ(cruntimeInit(), 1);
  // Reached only when the start succeeded, so TearDown() does not shut down a library that never
  // came up.
  initialised_ = true;
  start_bystander();
}

void Robustness::TearDown() {
  // Faults go first, so that the shutdown below does not run into them; the bystander then stops
  // while the library can still serve its last round.
  clear_injected_faults();
  stop_bystander();
  // destroy() clears crt, so only sessions the case left open are destroyed here.
  for (auto& s : sessions_) {
    if (s->crt != nullptr) cruntimeDestroy(s->crt, nullptr);
  }
  if (initialised_) cruntimeExit();
  initialised_ = false;
  for (int b = 0; b < kBoards; ++b) {
    // A wait of 0 ms is a poll: its timeout means the program still runs and must be killed. The
    // second wait then collects its end before the simulator is reset.
    if (qvsim_wait(b, 0, nullptr) == QVSIM_E_TIMEOUT) qvsim_kill(b);
    qvsim_wait(b, kWaitMs, nullptr);
  }
  sessions_.clear();
  qvsim_reset();
  platform::debug_output_set_sink(nullptr, nullptr);
  figures::remove_config_directory(directory_);

  // Counted last, once sessions, library and simulator have let go of their descriptors.
  const int leaked = figures::open_descriptors() - descriptors_before_;
  EXPECT_EQ(leaked, 0) << "descriptors left open: " << figures::descriptors_opened_since(descriptor_targets_before_);
  figures::record("descriptors leaked " + std::to_string(leaked));
  figures::record(std::string("fault ") + GetParam().kind + (HasFailure() ? " broken" : " held"));
}

void Robustness::expect_library_serving() {
  clear_injected_faults();
  if (bystander_ == nullptr) start_bystander();
  // Counts from the present round, so output from before the fault proves nothing: at 10 rounds,
  // 13 must be reached.
  const std::int32_t rounds = bystander_rounds();
  EXPECT_TRUE(wait_until([&] { return bystander_rounds() >= rounds + kServedRounds; }))
      << "the bystander is no longer served";
  std::string output;
  Outcome o = run_to_exit("robust_health", {"robust_health", scratch("health.dat")}, Mode::process, &output);
  EXPECT_EQ(o.exited, 1);
  EXPECT_EQ(o.exit_code, 7);
  EXPECT_EQ(output, "healthy argc=2\n");
}

void Robustness::start(std::int32_t board, const char* program, Mode mode) {
  // The program is held until its start event, which lets the caller create the session before the
  // program's own code runs.
  QvsimStartOptions options{QVSIM_HOLD_UNTIL_START_EVENT, {}};
  if (mode == Mode::thread) {
    ASSERT_EQ(qvdsp_start_thread(board, program, &options), QVSIM_OK);
  } else {
    // The executable holds several programs and picks one by its first argument; the session's
    // arguments are passed separately, in create().
    const char* argv[] = {ROBUST_PROGRAMS_PATH, program, nullptr};
    ASSERT_EQ(qvsim_start_process(board, ROBUST_PROGRAMS_PATH, argv, &options), QVSIM_OK);
  }
}

e2e::Session& Robustness::new_session() {
  // Held by pointer so that references handed out earlier, and bystander_, stay valid when the
  // vector grows.
  sessions_.push_back(std::make_unique<e2e::Session>());
  return *sessions_.back();
}

std::int32_t Robustness::create(e2e::Session& session, std::int32_t node, std::vector<std::string> args,
                                std::uint32_t options) {
  // The pointers lead into the by-value copy of args, which lives until the call returns. The
  // closing null is not counted: two arguments make three entries, and 2 is passed.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  CrtSessionParams p = session.params(node, options);
  return cruntimeCreate(node, static_cast<std::int32_t>(args.size()), argv.data(), &p, &session.crt);
}

Outcome Robustness::destroy(e2e::Session& session) {
  Outcome o;
  o.exited = cruntimeDestroy(session.crt, &o.exit_code);
  // Marks the session as gone, so that neither TearDown() nor stop_bystander() destroys it a
  // second time.
  session.crt = nullptr;
  return o;
}

QvsimEnd Robustness::wait_program(std::int32_t board) {
  QvsimEnd end{};
  EXPECT_EQ(qvsim_wait(board, kWaitMs, &end), QVSIM_OK);
  return end;
}

Outcome Robustness::run_to_exit(const char* program, std::vector<std::string> args, Mode mode,
                                std::string* output) {
  e2e::Session& s = new_session();
  start(kFaulted, program, mode);
  if (create(s, kFaulted, std::move(args)) != 1) {
    ADD_FAILURE() << "no session for " << program;
    // Without a session the program may still be held at its start, so it is killed and collected
    // to free the board for the next run.
    qvsim_kill(kFaulted);
    wait_program(kFaulted);
    return {};
  }
  EXPECT_TRUE(s.wait_exit_event()) << program << " did not exit";
  Outcome o = destroy(s);
  EXPECT_EQ(wait_program(kFaulted).how, QVSIM_END_EXIT);
  // The output is completed before it is read; standard error follows standard output in the
  // result, whatever order they were written in.
  s.finish_output();
  if (output != nullptr) *output = s.out->text() + s.err->text();
  return o;
}

void Robustness::end_killed(e2e::Session& session, std::int32_t board) {
  // Destroying the session before the program has exited must report exited 0 and code -1, unlike
  // the normal end in run_to_exit().
  Outcome o = destroy(session);
  EXPECT_EQ(o.exited, 0);
  EXPECT_EQ(o.exit_code, -1);
  qvsim_kill(board);  // nothing happens to a program that has ended
  EXPECT_NE(wait_program(board).how, QVSIM_END_RUNNING);
  session.finish_output();
}

void Robustness::restart_library(void (*inject)(), std::int32_t expected, bool debug_lines) {
  stop_bystander();
  ASSERT_EQ(cruntimeExit(), 0);
  initialised_ = false;
  write_profile(debug_lines);
  // Injected between exit and start, so that the fault meets only the start. When that start
  // fails, as a case may expect, the one below runs with the failures cleared and must succeed.
  inject();
  const std::int32_t started = cruntimeInit();
  EXPECT_EQ(started, expected);
  hostcomm::testing::clear_injected_failures();
  write_profile(false);
  if (started != 1) {
    ASSERT_EQ(cruntimeInit(), 1);
  }
  initialised_ = true;
  start_bystander();
}

std::vector<std::string> Robustness::lines_with(const std::string& text) const {
  std::vector<std::string> found;
  for (const std::string& line : g_log.lines()) {
    if (line.find(text) != std::string::npos) found.push_back(line);
  }
  return found;
}

// An empty name gives the directory itself with a closing slash, which the quota cases pass as the
// place to list or fill.
std::string Robustness::scratch(const std::string& name) const { return directory_ + "/" + name; }

void Robustness::write_registry(const std::string& more) { registry_.write(figures::settings_lines(more)); }

void Robustness::write_profile(bool debug_lines) const {
  // The temporary stream closes at the end of the statement, so the file is complete before a
  // following cruntimeInit().
  std::ofstream(directory_ + "/hostcomm.ini", std::ios::trunc) << "[Debug]\nOutput=" << (debug_lines ? 1 : 0) << "\n";
}

std::int32_t Robustness::bystander_rounds() const {
  if (bystander_ == nullptr) return 0;
  const std::string text = bystander_->out->text();
  // Counts line ends, so a line still being received is left out: "tick 0\ntick 1\nti" is 2
  // rounds.
  return static_cast<std::int32_t>(std::count(text.begin(), text.end(), '\n'));
}

void Robustness::start_bystander() {
  bystander_ = &new_session();
  start(kBystander, "robust_bystander");
  ASSERT_EQ(create(*bystander_, kBystander, {"robust_bystander", scratch("stop"), scratch("bystander.dat")}), 1);
  // Waits for a first full round, so that a case begins with a bystander known to be served.
  ASSERT_TRUE(wait_until([this] { return bystander_rounds() > 0; })) << "the bystander is not served";
}

void Robustness::stop_bystander() {
  if (bystander_ == nullptr || bystander_->crt == nullptr) return;
  e2e::Session& s = *bystander_;
  // The bystander looks for this file after each round and exits once it exists.
  std::ofstream(scratch("stop")) << "stop";
  EXPECT_TRUE(s.wait_exit_event()) << "the bystander did not stop";
  Outcome o = destroy(s);
  EXPECT_EQ(o.exited, 1);
  EXPECT_EQ(o.exit_code, 0) << "failed step of the bystander";
  EXPECT_EQ(wait_program(kBystander).how, QVSIM_END_EXIT);
  s.finish_output();
  EXPECT_GT(count_ticks(s.out->text()), 0) << "its rounds are not whole and in order";
  EXPECT_EQ(s.err->text(), "");
  // Left in place, the file would end the next bystander after its first round.
  std::filesystem::remove(scratch("stop"));
  bystander_ = nullptr;
}

}  // namespace robust
