// A node blocks only itself: requests that never end by themselves (a console
// read, a FIFO's read or open, a terminal's read, a socket's receive, accept or
// select, a select with no sets) from 4 threads of one node or from 31 nodes
// leave the shared server threads to the others; destroying the session or
// ending the library ends them, and the board serves a new session afterwards. Also a node that
// keeps writing its blocks' opcode words while the host completes them.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "dsp/qvdsp_host.h"
#include "include/cruntime.h"
#include "sim/qvsim.h"
#include "tests/common/portable.h"
#include "tests/e2e/host_session.h"
#include "tests/robustness/scratch_config.h"

namespace waits {
namespace {

using Clock = std::chrono::steady_clock;

// Under Wine every wait's look at its pipe or its cancel event passes the one
// Wine server, which all boards share: 8 boards there (7 waiting nodes).
#if defined(_WIN32)
constexpr std::int32_t kBoards = 8;
#else
constexpr std::int32_t kBoards = 32;
#endif
constexpr std::int32_t kBystander = kBoards - 1;
constexpr std::uint32_t kBoardMemory = 1u << 20;
constexpr int kPingRounds = 400;
// Far above what a healthy run takes, far below a wait that was not ended.
constexpr auto kEndBound = std::chrono::milliseconds(1500);
// A bystander held back by the waits gets no round trip for as long as they
// last; this bound only tells that from a slow one on a loaded two-core machine
// under Wine (65 ms seen there). The targets (1 ms, 2x, 5 ms) are met or not
// in bench/run and printed here beside what was measured.
constexpr std::int64_t kLoadedP99BoundUs = 1000000;

const bool kEnvironmentSet = [] {
  std::string ns = "qvwaits" + std::to_string(testenv::pid());
  return testenv::set("QV_EVENT_NAMESPACE", ns.c_str());
}();

struct WaitKind {
  const char* name;
  bool fifo;         // needs the FIFO
  bool fifo_writer;  // the test holds the FIFO open for writing, so reads wait for data
  bool terminal = false;  // reads a pseudo-terminal's other side, which gets no line
};
void PrintTo(const WaitKind& k, std::ostream* out) { *out << k.name; }

const WaitKind kKinds[] = {
    {"console", false, false},
#if !defined(_WIN32)
    {"fifo_read", true, true},
    {"fifo_open_read", true, false},
    {"fifo_open_write", true, false},
    {"terminal_read", false, false, true},
#endif
    {"recv", false, false},
    {"accept", false, false},
    {"select_socket", false, false},
    {"select_none", false, false},
};

struct Ping {
  std::int64_t median_us = -1, p99_us = -1, max_us = -1;
};

std::int64_t ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class Waits : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kEnvironmentSet);
    qvsim_reset();
    directory_ = figures::make_config_directory("qvcrt-waits");
    ASSERT_FALSE(directory_.empty());
    QvsimConfig config{};
    config.board_count = kBoards;
    for (int b = 0; b < kBoards; ++b) config.board[b] = QvsimBoardConfig{0x80000000u, kBoardMemory, QVSIM_LITTLE_ENDIAN};
    ASSERT_EQ(qvsim_configure(&config), QVSIM_OK);
    ASSERT_EQ(cruntimeInit(), 1);
    running_ = true;
  }

  void TearDown() override {
    for (auto& [board, session] : sessions_) end(board, *session);
    sessions_.clear();
    if (running_) cruntimeExit();
    qvsim_reset();
#if !defined(_WIN32)
    if (fifo_writer_ >= 0) ::close(fifo_writer_);
    if (terminal_ >= 0) ::close(terminal_);
#endif
    figures::remove_config_directory(directory_);
  }

  std::string fifo_path() const { return terminal_path_.empty() ? directory_ + "/fifo" : terminal_path_; }

  void prepare(const WaitKind& kind) {
#if !defined(_WIN32)
    if (kind.terminal) {
      terminal_ = ::posix_openpt(O_RDWR | O_NOCTTY);
      ASSERT_GE(terminal_, 0);
      ASSERT_EQ(::grantpt(terminal_), 0);
      ASSERT_EQ(::unlockpt(terminal_), 0);
      terminal_path_ = ::ptsname(terminal_);
    }
    if (!kind.fifo) return;
    ASSERT_EQ(::mkfifo(fifo_path().c_str(), 0600), 0);
    if (kind.fifo_writer) {
      fifo_writer_ = ::open(fifo_path().c_str(), O_RDWR | O_NONBLOCK);
      ASSERT_GE(fifo_writer_, 0);
    }
#else
    (void)kind;
#endif
  }

  // Starts `args` on `board` as node `board`; the session, or null.
  e2e::Session* launch(std::int32_t board, std::vector<std::string> args) {
    QvsimStartOptions options{QVSIM_HOLD_UNTIL_START_EVENT, {}};
    if (qvdsp_start_thread(board, args[0].c_str(), &options) != QVSIM_OK) return nullptr;
    auto session = std::make_unique<e2e::Session>();
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    CrtSessionParams p = session->params(board, CRT_OPT_EXIT_EVENT | CRT_OPT_QUIET_EXIT);
    if (cruntimeCreate(board, static_cast<std::int32_t>(argv.size()), argv.data(), &p, &session->crt) != 1) {
      qvsim_kill(board);
      qvsim_wait(board, e2e::kWaitMs, nullptr);
      return nullptr;
    }
    e2e::Session* raw = session.get();
    sessions_.emplace_back(board, std::move(session));
    return raw;
  }

  // `threads` requests of `kind` from the program on `board`, each on its way.
  e2e::Session* block(std::int32_t board, const WaitKind& kind, int threads) {
    e2e::Session* s = launch(board, {"wait_blocker", kind.name, fifo_path(), std::to_string(threads)});
    if (s == nullptr) return nullptr;
    for (int i = 0; i < threads; ++i) {
      if (!s->out->wait_for("waiting " + std::to_string(i) + "\n")) return nullptr;
    }
    return s;
  }

  // Gives the requests announced by "waiting" time to reach the host and settle
  // in their waits; none must have come back.
  void settle_blocked(const std::vector<e2e::Session*>& blocked) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (e2e::Session* s : blocked) EXPECT_EQ(s->out->text().find("returned"), std::string::npos) << s->out->text();
  }

  // Destroys the session (which must return within kEndBound) and ends its program.
  void end(std::int32_t board, e2e::Session& s) {
    if (s.crt == nullptr) return;
    const auto start = Clock::now();
    std::int32_t code = 0;
    cruntimeDestroy(s.crt, &code);
    s.crt = nullptr;
    EXPECT_LT(ms_since(start), kEndBound.count()) << "destroy of board " << board;
    qvsim_kill(board);
    EXPECT_EQ(qvsim_wait(board, e2e::kWaitMs, nullptr), QVSIM_OK) << "board " << board;
  }

  void end_all() {
    for (auto& [board, session] : sessions_) end(board, *session);
    sessions_.clear();
  }

  // The pinger's round trips on `board`, run to its exit.
  Ping ping(std::int32_t board, int rounds = kPingRounds) {
    Ping p;
    e2e::Session* s = launch(board, {"wait_pinger", std::to_string(rounds)});
    if (s == nullptr) return p;
    EXPECT_TRUE(s->wait_exit_event()) << "the pinger on board " << board << " was not served";
    EXPECT_TRUE(s->out->wait_for("max_us="));
    long long median = -1, p99 = -1, max = -1;
    if (std::sscanf(s->out->text().c_str(), "median_us=%lld p99_us=%lld max_us=%lld", &median, &p99, &max) == 3) {
      p = Ping{median, p99, max};
    }
    std::int32_t code = -1;
    EXPECT_EQ(cruntimeDestroy(s->crt, &code), 1);
    EXPECT_EQ(code, 0);
    s->crt = nullptr;
    qvsim_wait(board, e2e::kWaitMs, nullptr);
    return p;
  }

  static void report(const std::string& what, const Ping& unloaded, const Ping& loaded) {
    std::printf("[ figures  ] %s: unloaded median %lld us; loaded median %lld us (%.2fx, target 2x), "
                "p99 %lld us (target 1000), max %lld us\n",
                what.c_str(), static_cast<long long>(unloaded.median_us), static_cast<long long>(loaded.median_us),
                unloaded.median_us > 0 ? static_cast<double>(loaded.median_us) / static_cast<double>(unloaded.median_us)
                                       : 0.0,
                static_cast<long long>(loaded.p99_us), static_cast<long long>(loaded.max_us));
  }

  std::string directory_;
  bool running_ = false;
  int fifo_writer_ = -1;
  int terminal_ = -1;
  std::string terminal_path_;
  std::vector<std::pair<std::int32_t, std::unique_ptr<e2e::Session>>> sessions_;
};

class EachWait : public Waits, public ::testing::WithParamInterface<WaitKind> {};

// Four threads of one node hold four waits, as many as there are shared server
// threads; the bystander is served all the while, the destroy ends the waits,
// and a new session on the same board is served.
TEST_P(EachWait, FourWaitsOfOneNodeLeaveTheBystanderServed) {
  prepare(GetParam());
  e2e::Session* blocked = block(0, GetParam(), 4);
  ASSERT_NE(blocked, nullptr);
  settle_blocked({blocked});
  const Ping loaded = ping(kBystander);
  EXPECT_GE(loaded.median_us, 0);
  EXPECT_LT(loaded.p99_us, kLoadedP99BoundUs);
  end_all();
  EXPECT_GE(ping(0, 20).median_us, 0) << "a new session on the board that waited";
}

// 31 nodes (7 under Wine) wait for ever; the last node's round trips stay close
// to those without them.
TEST_P(EachWait, AllOtherNodesWaitingLeaveTheLastServed) {
  prepare(GetParam());
  const Ping unloaded = ping(kBystander);
  std::vector<e2e::Session*> blocked;
  for (std::int32_t board = 0; board < kBystander; ++board) {
    e2e::Session* s = block(board, GetParam(), 1);
    ASSERT_NE(s, nullptr) << "board " << board;
    blocked.push_back(s);
  }
  settle_blocked(blocked);
  const Ping loaded = ping(kBystander);
  report(std::to_string(kBystander) + " nodes in " + GetParam().name, unloaded, loaded);
  EXPECT_GE(loaded.median_us, 0);
  EXPECT_LT(loaded.p99_us, kLoadedP99BoundUs);
  end_all();
  EXPECT_GE(ping(kBystander / 2, 20).median_us, 0) << "a new session on a board that waited";
}

// The library's exit ends the waits at once; after a new start the board opens
// its channel again and serves a new session.
TEST_P(EachWait, ExitEndsTheWaitsAndTheBoardServesAfterANewStart) {
  prepare(GetParam());
  e2e::Session* blocked = block(0, GetParam(), 4);
  ASSERT_NE(blocked, nullptr);
  settle_blocked({blocked});
  const auto start = Clock::now();
  EXPECT_EQ(cruntimeExit(), 0);
  running_ = false;
  EXPECT_LT(ms_since(start), kEndBound.count()) << "the exit waited for the node's requests";
  end_all();
  ASSERT_EQ(cruntimeInit(), 1);
  running_ = true;
  EXPECT_GE(ping(0, 20).median_us, 0) << "a new session on the board after the new start";
}

INSTANTIATE_TEST_SUITE_P(Kinds, EachWait, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<WaitKind>& info) { return std::string(info.param.name); });

// A node's second thread keeps writing the opcode word of the block its first
// thread has sent: each handshake gives up, the node is served on its own
// thread from then on, and the bystander's round trips stay short.
TEST_F(Waits, HandshakeHammerLeavesTheBystanderServed) {
  const Ping unloaded = ping(kBystander);
  e2e::Session* hammer = launch(0, {"wait_hammer", "300"});
  ASSERT_NE(hammer, nullptr);
  const Ping loaded = ping(kBystander, 1000);
  EXPECT_TRUE(hammer->wait_exit_event());
  EXPECT_TRUE(hammer->out->wait_for("hammered answered=300 in")) << hammer->out->text();
  std::printf("[ figures  ] %s", hammer->out->text().c_str());
  std::printf("[ figures  ] handshake hammer: bystander p99 %lld us (target 5000), median %lld us (unloaded %lld us)\n",
              static_cast<long long>(loaded.p99_us), static_cast<long long>(loaded.median_us),
              static_cast<long long>(unloaded.median_us));
  EXPECT_GE(loaded.median_us, 0);
  EXPECT_LT(loaded.p99_us, kLoadedP99BoundUs);
}

}  // namespace
}  // namespace waits
