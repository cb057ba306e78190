// Stress: 32 boards (4 under Wine), each running the stress worker (as a thread
// and as a child process by turns) with three threads of mixed, checked
// requests, while the host creates and destroys sessions in a loop and kills a
// program now and then, for CRT_STRESS_SECONDS (default 10; 3 under Wine).
// Every console line is checked here, every file, socket and environment byte
// by the programs; every exit code must arrive, and no descriptor may be left
// open.
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dsp/qvdsp_host.h"
#include "include/cruntime.h"
#include "sim/qvsim.h"
#include "tests/common/host_handles.h"
#include "tests/common/portable.h"
#include "tests/e2e/host_session.h"
#include "tests/robustness/figures_log.h"
#include "tests/robustness/scratch_config.h"

namespace stress {
namespace {

using Clock = std::chrono::steady_clock;

// Under Wine every call of every process passes the one Wine server: a few
// boards for a short time, so that the run stays short beside other tests.
#if defined(_WIN32)
constexpr int kBoards = 4;
constexpr int kDefaultSeconds = 3;
#else
constexpr int kBoards = 32;
constexpr int kDefaultSeconds = 10;
#endif
constexpr int kThreads = 3;
constexpr int kRounds = 6;
constexpr int kPatternLength = 32;
constexpr auto kKillInterval = std::chrono::milliseconds(400);
constexpr auto kSessionLimit = std::chrono::seconds(60);  // far beyond a healthy run: a hang
constexpr std::uint32_t kBoardMemory = 2u << 20;

// What the programs find in the environment; set before any thread runs.
constexpr const char* kEnvironmentValue = "stress-value-0123456789";
const bool kEnvironmentSet = [] {
  std::string ns = "qvstress" + std::to_string(testenv::pid());
  return testenv::set("QV_EVENT_NAMESPACE", ns.c_str()) && testenv::set("CRT_STRESS_VALUE", kEnvironmentValue);
}();

int budget_seconds() {
  const char* text = std::getenv("CRT_STRESS_SECONDS");
  const int seconds = text != nullptr ? std::atoi(text) : 0;
  return seconds > 0 ? seconds : kDefaultSeconds;
}

struct Tally {
  std::uint64_t sessions = 0;
  std::uint64_t exit_codes = 0;  // programs that ended by themselves, their code delivered
  std::uint64_t killed = 0;
  std::uint64_t calls = 0;
  std::uint64_t bytes = 0;  // compared by the programs, plus console lines checked here
};

// What a session wrote to standard output, checked line by line: numbered
// lines of each thread in order, each with its pattern, then the "done" line.
struct OutputCheck {
  bool valid = true;
  bool complete = false;
  std::uint64_t console_bytes = 0;
  std::uint64_t calls = 0, bytes = 0;
  std::string problem;
};

OutputCheck check_output(const std::string& text, const std::string& tag) {
  OutputCheck c;
  std::map<int, int> next;
  std::istringstream lines(text);
  std::string line;
  bool done = false;
  while (c.valid && std::getline(lines, line)) {
    char line_tag[32] = {0}, pattern[kPatternLength + 2] = {0};
    int thread = -1, round = -1;
    unsigned long long calls = 0, bytes = 0;
    if (std::sscanf(line.c_str(), "done %31s calls=%llu bytes=%llu", line_tag, &calls, &bytes) == 3 && !done) {
      done = tag == line_tag;
      c.calls = calls;
      c.bytes = bytes;
      if (!done) c.valid = false;
    } else if (!done && std::sscanf(line.c_str(), "%31s t%d r%d %33s", line_tag, &thread, &round, pattern) == 4 &&
               tag == line_tag && thread >= 0 && thread < kThreads && round == next[thread]) {
      for (int i = 0; i < kPatternLength; ++i) {
        if (pattern[i] != static_cast<char>('a' + (round * 7 + thread * 3 + i) % 26)) c.valid = false;
      }
      if (pattern[kPatternLength] != '\0') c.valid = false;
      ++next[thread];
      c.console_bytes += line.size() + 1;
    } else {
      c.valid = false;
    }
    if (!c.valid) c.problem = "line \"" + line + "\"";
  }
  c.complete = c.valid && done;
  for (int t = 0; t < kThreads; ++t) {
    if (next[t] != kRounds) c.complete = false;
  }
  return c;
}

class StressRun {
 public:
  explicit StressRun(std::string directory) : directory_(std::move(directory)) {}

  void run(Clock::time_point deadline) {
    for (int n = 0; n < kBoards; ++n) launch(n);
    auto next_kill = Clock::now() + kKillInterval;
    int victim = 0;
    while (live() > 0) {
      wait_for_exits(deadline);
      const auto now = Clock::now();
      if (now < deadline && now >= next_kill) {
        next_kill += kKillInterval;
        // The next board in a scattered order whose program still runs.
        for (int tries = 0; tries < kBoards; ++tries) {
          victim = (victim + 7) % kBoards;
          if (!nodes_[victim].session || nodes_[victim].session->exit_event_signalled()) continue;
          finish(victim, true);
          launch(victim);
          break;
        }
      }
      for (int n = 0; n < kBoards; ++n) {
        if (nodes_[n].session && now - nodes_[n].started > kSessionLimit) {
          ADD_FAILURE() << nodes_[n].tag << " hangs";
          finish(n, true);
        }
      }
    }
  }

  Tally tally;

 private:
  struct Node {
    std::unique_ptr<e2e::Session> session;
    int generation = 0;
    std::string tag;
    Clock::time_point started;
  };

  int live() const {
    int count = 0;
    for (const Node& node : nodes_) count += node.session ? 1 : 0;
    return count;
  }

  // Both forms of program on every board, by turns.
  bool as_thread(int n) const { return (n + nodes_[n].generation) % 2 == 0; }

  void launch(int n) {
    Node& node = nodes_[n];
    ++node.generation;
    node.tag = "n" + std::to_string(n) + "g" + std::to_string(node.generation);
    QvsimStartOptions options{QVSIM_HOLD_UNTIL_START_EVENT, {}};
    std::int32_t started;
    if (as_thread(n)) {
      started = qvdsp_start_thread(n, "stress_worker", &options);
    } else {
      const char* argv[] = {STRESS_PROGRAMS_PATH, "stress_worker", nullptr};
      started = qvsim_start_process(n, STRESS_PROGRAMS_PATH, argv, &options);
    }
    ASSERT_EQ(started, QVSIM_OK) << node.tag;
    node.session = std::make_unique<e2e::Session>();
    std::vector<std::string> args = {"stress_worker", directory_, std::to_string(n), node.tag,
                                     std::to_string(kThreads), std::to_string(kRounds), kEnvironmentValue};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    CrtSessionParams p = node.session->params(n, CRT_OPT_EXIT_EVENT | CRT_OPT_QUIET_EXIT);
    node.started = Clock::now();
    if (cruntimeCreate(n, static_cast<std::int32_t>(argv.size()), argv.data(), &p, &node.session->crt) != 1) {
      ADD_FAILURE() << "no session for " << node.tag;
      qvsim_kill(n);
      qvsim_wait(n, e2e::kWaitMs, nullptr);
      node.session.reset();
      return;
    }
    ++tally.sessions;
  }

  // Waits a little for exit events; ends the sessions whose program exited and
  // starts the next one on each board until the deadline.
  void wait_for_exits(Clock::time_point deadline) {
    std::vector<hosthandles::Handle> events;
    std::vector<int> boards;
    for (int n = 0; n < kBoards; ++n) {
      if (!nodes_[n].session) continue;
      events.push_back(nodes_[n].session->exit_event);
      boards.push_back(n);
    }
    const std::vector<bool> signalled = hosthandles::exit_events_signalled(events, 20);
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (!signalled[i]) continue;
      finish(boards[i], false);
      if (Clock::now() < deadline) launch(boards[i]);
    }
  }

  void finish(int n, bool kill) {
    Node& node = nodes_[n];
    e2e::Session& s = *node.session;
    if (kill) qvsim_kill(n);
    std::int32_t code = -2;
    const std::int32_t exited = cruntimeDestroy(s.crt, &code);
    s.crt = nullptr;
    QvsimEnd end{};
    EXPECT_EQ(qvsim_wait(n, e2e::kWaitMs, &end), QVSIM_OK) << node.tag;
    s.finish_output();
    const OutputCheck output = check_output(s.out->text(), node.tag);
    EXPECT_TRUE(output.valid) << node.tag << ": " << output.problem;
    tally.bytes += output.console_bytes;
    if (end.how == QVSIM_END_EXIT) {
      // Ended by itself (a kill may come too late): its code must have arrived.
      EXPECT_EQ(exited, 1) << node.tag;
      EXPECT_EQ(code & 0xFF, end.exit_code & 0xFF) << node.tag;
      EXPECT_EQ(code, 0) << node.tag << " failed at that step: " << s.err->text();
      EXPECT_TRUE(output.complete) << node.tag;
      if (exited == 1 && code == 0 && output.complete) {
        ++tally.exit_codes;
        tally.calls += output.calls;
        tally.bytes += output.bytes;
      }
    } else {
      EXPECT_TRUE(kill) << node.tag << " ended by " << end.how;
      EXPECT_EQ(end.how, QVSIM_END_KILLED) << node.tag;
      // Killed after its exit report had been served: that code stands.
      if (exited == 1) {
        EXPECT_EQ(code, 0) << node.tag;
      }
      ++tally.killed;
    }
    node.session.reset();
  }

  const std::string directory_;
  Node nodes_[kBoards];
};

class Stress : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kEnvironmentSet);
    qvsim_reset();  // the simulator keeps descriptors of its own from its first use on
    descriptors_before_ = figures::open_descriptors();
    descriptor_targets_before_ = figures::descriptor_targets();
    directory_ = figures::make_config_directory("qvcrt-stress");
    ASSERT_FALSE(directory_.empty());
    std::filesystem::create_directories(directory_ + "/files");
    QvsimConfig config{};
    config.board_count = kBoards;
    for (int b = 0; b < kBoards; ++b) config.board[b] = QvsimBoardConfig{0x80000000u, kBoardMemory, QVSIM_LITTLE_ENDIAN};
    ASSERT_EQ(qvsim_configure(&config), QVSIM_OK);
  }
  void TearDown() override {
    qvsim_reset();
    figures::remove_config_directory(directory_);
  }

  std::string directory_;
  int descriptors_before_ = -1;
  std::map<int, std::string> descriptor_targets_before_;
};

TEST_F(Stress, BoardsOfMixedRequestsWithSessionsComingAndGoing) {
  const int seconds = budget_seconds();
  ASSERT_EQ(cruntimeInit(), 1);
  StressRun run(directory_ + "/files");
  run.run(Clock::now() + std::chrono::seconds(seconds));
  EXPECT_EQ(cruntimeExit(), 0);
  qvsim_reset();
  const int leaked = figures::open_descriptors() - descriptors_before_;
  EXPECT_EQ(leaked, 0) << "descriptors left open: " << figures::descriptors_opened_since(descriptor_targets_before_);

  const Tally& t = run.tally;
  EXPECT_GT(t.exit_codes, 0u);
  EXPECT_GT(t.killed, 0u);
  std::printf(
      "stress: %d boards, %d s, %llu sessions, %llu exit codes, %llu killed, %llu calls, %llu bytes verified\n",
      kBoards, seconds, static_cast<unsigned long long>(t.sessions), static_cast<unsigned long long>(t.exit_codes),
      static_cast<unsigned long long>(t.killed), static_cast<unsigned long long>(t.calls),
      static_cast<unsigned long long>(t.bytes));
  figures::record("stress seconds " + std::to_string(seconds));
  figures::record("stress sessions " + std::to_string(t.sessions));
  figures::record("stress exit_codes " + std::to_string(t.exit_codes));
  figures::record("stress killed " + std::to_string(t.killed));
  figures::record("stress calls " + std::to_string(t.calls));
  figures::record("stress bytes " + std::to_string(t.bytes));
  figures::record("stress descriptors_leaked " + std::to_string(leaked));
  figures::record(std::string("stress held ") + (HasFailure() ? "no" : "yes"));
}

}  // namespace
}  // namespace stress
