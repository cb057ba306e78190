// Programs on simulated boards, as threads and as child processes: messages both
// ways, holds, how programs end, board reuse and the faults that involve them.
#include <signal.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "programs/port_probe.h"
#include "sim/transport.h"
#include "sim_test_support.h"
#include "tests/robustness/figures_log.h"

namespace {

using simtest::HostSide;
using simtest::make_config;

enum class Mode { thread, process };

constexpr int kLongMs = 20000;

class Programs : public simtest::SimTest, public ::testing::WithParamInterface<Mode> {
 protected:
  int32_t start(int board, std::vector<std::string> words, int32_t hold = QVSIM_HOLD_NONE) {
    QvsimStartOptions options{hold, {}};
    if (GetParam() == Mode::thread) {
      words_.push_back(std::move(words));
      return qvsim_start_thread(board, probe::entry, &words_.back(), &options);
    }
    std::vector<const char*> argv{SIM_PORT_PROBE_PATH};
    for (const auto& w : words) argv.push_back(w.c_str());
    argv.push_back(nullptr);
    return qvsim_start_process(board, SIM_PORT_PROBE_PATH, argv.data(), &options);
  }
  QvsimEnd end_of(int board) {
    QvsimEnd end{};
    EXPECT_EQ(qvsim_wait(board, kLongMs, &end), QVSIM_OK);
    return end;
  }
  bool thread_mode() const { return GetParam() == Mode::thread; }

  // Replies to echo messages until the program has ended; replies to each batch
  // go back in reverse order when `reverse`.
  void serve_echo(HostSide& host, int board, bool reverse) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLongMs);
    while (std::chrono::steady_clock::now() < deadline) {
      std::vector<QvmanMessage> batch;
      if (auto first = host.receive(20)) {
        batch.push_back(*first);
        QvmanMessage more;
        while (qvmanMessageReceive(host.channel(), &more) == 0) batch.push_back(more);
      }
      if (reverse) std::reverse(batch.begin(), batch.end());
      for (QvmanMessage& m : batch) {
        m.word[5] = probe::echo_mark(m.word[0]);
        EXPECT_EQ(qvmanMessageSend(host.channel(), &m), 0);
      }
      if (batch.empty() && qvsim_wait(board, 0, nullptr) == QVSIM_OK) return;
    }
    ADD_FAILURE() << "program on board " << board << " did not end";
  }

  // Keeps a thread program's words alive and unchanged while it runs (members
  // outlive TearDown's reset).
  std::list<std::vector<std::string>> words_;
};

void PrintTo(Mode mode, std::ostream* out) { *out << (mode == Mode::thread ? "thread" : "process"); }

std::string mode_name(const ::testing::TestParamInfo<Mode>& info) {
  return info.param == Mode::thread ? "thread" : "process";
}

TEST_P(Programs, EchoesOneMessage) {
  HostSide host(0);
  ASSERT_EQ(host.status(), 0);
  ASSERT_EQ(start(0, {"echo", "1", "1"}), QVSIM_OK);
  serve_echo(host, 0, false);
  QvsimEnd end = end_of(0);
  EXPECT_EQ(end.how, QVSIM_END_EXIT);
  EXPECT_EQ(end.exit_code, 0);
  EXPECT_EQ(end.pid == 0, thread_mode());
}

// One sample per reply, from the receive that returned its message to the send;
// a receive that finds nothing leaves no stamp.
TEST_P(Programs, ServiceTimesRunFromTheReceiveToTheReply) {
  constexpr int kMessages = 3;
  constexpr auto kHeld = std::chrono::milliseconds(2);
  HostSide host(0);
  ASSERT_EQ(host.status(), 0);
  qvsim_service_times_start();
  ASSERT_EQ(start(0, {"echo", "1", std::to_string(kMessages)}), QVSIM_OK);
  for (int i = 0; i < kMessages; ++i) {
    std::optional<QvmanMessage> m = host.receive(kLongMs);
    ASSERT_TRUE(m);
    QvmanMessage none;
    EXPECT_NE(qvmanMessageReceive(host.channel(), &none), 0);
    std::this_thread::sleep_for(kHeld);
    m->word[5] = probe::echo_mark(m->word[0]);
    ASSERT_EQ(qvmanMessageSend(host.channel(), &*m), 0);
  }
  EXPECT_EQ(end_of(0).exit_code, 0);
  std::int64_t samples[kMessages + 1] = {};
  ASSERT_EQ(qvsim_service_times_take(samples, kMessages + 1), static_cast<std::uint32_t>(kMessages));
  for (int i = 0; i < kMessages; ++i) {
    EXPECT_GE(samples[i], std::chrono::nanoseconds(kHeld).count());
  }
  // Stopped: later replies leave nothing.
  EXPECT_EQ(qvsim_service_times_take(nullptr, 0), static_cast<std::uint32_t>(kMessages));
}

// A reply counts as a repeat when the thread that sent the recorded reply
// before it sent it too.
TEST_P(Programs, ServiceTimesCountTheRepliesOfTheThreadOfTheReplyBefore) {
  constexpr int kMessages = 4;
  HostSide host(0);
  ASSERT_EQ(host.status(), 0);
  qvsim_service_times_start();
  ASSERT_EQ(start(0, {"echo", "1", std::to_string(kMessages)}), QVSIM_OK);
  auto serve_one = [&host] {
    std::optional<QvmanMessage> m = host.receive(kLongMs);
    ASSERT_TRUE(m);
    m->word[5] = probe::echo_mark(m->word[0]);
    ASSERT_EQ(qvmanMessageSend(host.channel(), &*m), 0);
  };
  // This thread, another, this one twice: one repeat.
  serve_one();
  std::thread other(serve_one);
  other.join();
  serve_one();
  serve_one();
  EXPECT_EQ(end_of(0).exit_code, 0);
  EXPECT_EQ(qvsim_service_times_take(nullptr, 0), static_cast<std::uint32_t>(kMessages));
  EXPECT_EQ(qvsim_service_times_repeats(), 1u);
  // A new recording starts from none.
  qvsim_service_times_start();
  EXPECT_EQ(qvsim_service_times_repeats(), 0u);
  qvsim_service_times_take(nullptr, 0);
}

TEST_P(Programs, ManyMessagesInFlightFromSeveralThreadsWithRepliesOutOfOrder) {
  HostSide host(1);
  ASSERT_EQ(host.status(), 0);
  ASSERT_EQ(start(1, {"echo", "8", "40"}), QVSIM_OK);
  serve_echo(host, 1, true);
  QvsimEnd end = end_of(1);
  EXPECT_EQ(end.how, QVSIM_END_EXIT);
  EXPECT_EQ(end.exit_code, 0);
}

struct MemoryCase {
  const char* name;
  QvsimBoardConfig board;
};

class ProgramMemory : public Programs {};

TEST_P(ProgramMemory, BoardMemoryIsSharedButMappedApart) {
  const QvsimBoardConfig boards[] = {{0x80000000u, 1u << 20, QVSIM_LITTLE_ENDIAN},
                                     {0x80000000u, 1u << 20, QVSIM_BIG_ENDIAN},
                                     {0xFFF00000u, 1u << 20, QVSIM_BIG_ENDIAN}};
  for (const QvsimBoardConfig& board : boards) {
    SCOPED_TRACE(testing::Message() << "window at " << std::hex << board.dsp_address << " order " << board.byte_order);
    QvsimConfig config = make_config(1);
    config.board[0] = board;
    reconfigure(config);
    HostSide host(0);
    ASSERT_EQ(host.status(), 0);
    ASSERT_EQ(start(0, {"memory"}), QVSIM_OK);
    auto message = host.receive(kLongMs);
    ASSERT_TRUE(message.has_value());
    QvmanMessage m = *message;
    EXPECT_EQ(m.word[0], board.dsp_address + probe::kMemoryOffset);
    uint8_t* text = host.at(m.word[0], m.word[1] + 16);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(reinterpret_cast<char*>(text), probe::kToHost);
    uint64_t dsp_view = uint64_t{m.word[3]} << 32 | m.word[2];
    EXPECT_NE(dsp_view, reinterpret_cast<uintptr_t>(host.info().host_address));
    EXPECT_EQ(static_cast<int32_t>(m.word[4]), board.byte_order);
    std::memcpy(text + m.word[1], probe::kToDsp, std::strlen(probe::kToDsp) + 1);
    ASSERT_EQ(qvmanMessageSend(host.channel(), &m), 0);
    QvsimEnd end = end_of(0);
    EXPECT_EQ(end.how, QVSIM_END_EXIT);
    EXPECT_EQ(end.exit_code, 0);
  }
}

TEST_P(Programs, EventIsSignalledOncePerMessage) {
  HostSide host(0);
  ASSERT_EQ(host.status(), 0);
  constexpr uint32_t kCount = 50;
  ASSERT_EQ(start(0, {"burst", std::to_string(kCount)}), QVSIM_OK);
  std::vector<uint32_t> seen;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLongMs);
  while (seen.size() < kCount + 1 && std::chrono::steady_clock::now() < deadline) {
    QvmanMessage m;
    if (qvmanMessageReceive(host.channel(), &m) == 0) {
      seen.push_back(m.word[0]);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ASSERT_EQ(seen.size(), kCount + 1);
  for (uint32_t i = 0; i < kCount; ++i) EXPECT_EQ(seen[i], i + 1);
#if defined(_WIN32)
  // An event object does not count: it is signalled, once.
  EXPECT_EQ(platform::event_wait(host.event(), false, 0), platform::WaitResult::signalled);
#else
  uint64_t signals = 0;
  ASSERT_EQ(::read(static_cast<int>(host.event()), &signals, sizeof signals), static_cast<ssize_t>(sizeof signals));
  EXPECT_EQ(signals, kCount + 1);
#endif
  QvmanMessage end_message{{probe::kBurstEnd, 0, 0, 0, 0, 0}};
  ASSERT_EQ(qvmanMessageSend(host.channel(), &end_message), 0);
  EXPECT_EQ(end_of(0).exit_code, 0);
}

// A receive on one channel moves what the ring holds for the other to its queue,
// while the other's receives look without the board's lock: each message for
// the other channel (the program waits for its reply before the next) is found
// by a receive after its signal, never left queued until a wait runs out.
TEST_P(Programs, AMessageMovedToItsQueueByAnotherChannelsReceiveIsFoundAfterItsSignal) {
  HostSide first(0);
  HostSide second(0, "Other");
  ASSERT_EQ(first.status(), 0);
  ASSERT_EQ(second.status(), 0);
  constexpr uint32_t kCount = 2000;
  ASSERT_EQ(start(0, {"pairs", std::to_string(kCount), "CRunTime", "Other"}), QVSIM_OK);
  std::atomic<bool> done{false};
  std::thread mover([&] {
    QvmanMessage m;
    uint32_t taken = 0;
    while (!done.load() && taken < kCount) {
      if (qvmanMessageReceive(first.channel(), &m) == 0) ++taken;
    }
  });
  uint32_t found = 0, stranded = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLongMs);
  while (found < kCount && std::chrono::steady_clock::now() < deadline) {
    const bool signalled = platform::event_wait(second.event(), false, 1000) == platform::WaitResult::signalled;
    QvmanMessage m;
    while (qvmanMessageReceive(second.channel(), &m) == 0) {
      EXPECT_EQ(m.word[0], found + 1);
      ++found;
      if (!signalled) ++stranded;
      ASSERT_EQ(qvmanMessageSend(second.channel(), &m), 0);
    }
  }
  done.store(true);
  mover.join();
  EXPECT_EQ(found, kCount);
  EXPECT_EQ(stranded, 0u) << "messages found only after a wait ran out";
  EXPECT_EQ(end_of(0).exit_code, 0);
}

TEST_P(Programs, MessagesSentBeforeTheHostOpensTheChannelAreKeptAndSignalled) {
  constexpr uint32_t kCount = 20;
  ASSERT_EQ(start(2, {"burst", std::to_string(kCount)}), QVSIM_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  HostSide host(2);
  ASSERT_EQ(host.status(), 0);
  for (uint32_t i = 1; i <= kCount; ++i) {
    auto m = host.receive(kLongMs);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->word[0], i);
  }
  auto last = host.receive(kLongMs);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->word[0], probe::kBurstEnd);
  ASSERT_EQ(qvmanMessageSend(host.channel(), &*last), 0);
  EXPECT_EQ(end_of(2).exit_code, 0);
}

TEST_P(Programs, EverythingSentBeforeTheEndHasArrivedWhenTheEndIsReported) {
  HostSide host(0);
  ASSERT_EQ(host.status(), 0);
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(start(0, {"fire", "30"}), QVSIM_OK);
    EXPECT_EQ(end_of(0).exit_code, 0);
    int arrived = 0;
    for (QvmanMessage m; qvmanMessageReceive(host.channel(), &m) == 0;) ++arrived;
    ASSERT_EQ(arrived, 30) << "round " << round;
  }
}

TEST_P(Programs, ProgramCannotMakeTheHostHoardItsMessages) {
  // Nobody opens "Unopened": past the channel's limit messages are refused,
  // the last one included, which the program is told.
  ASSERT_EQ(start(0, {"burst", "4200", "Unopened"}), QVSIM_OK);
  EXPECT_EQ(end_of(0).exit_code, 3);
  HostSide host(0, "Unopened");
  ASSERT_EQ(host.status(), 0);
  int kept = 0;
  for (QvmanMessage m; qvmanMessageReceive(host.channel(), &m) == 0;) ++kept;
  EXPECT_EQ(kept, 4096);
}

TEST_P(Programs, HeldProgramWaitsForGo) {
  HostSide host(0);
  ASSERT_EQ(host.status(), 0);
  ASSERT_EQ(start(0, {"burst", "1"}, QVSIM_HOLD_UNTIL_GO), QVSIM_OK);
  EXPECT_FALSE(host.receive(150).has_value());
  QvsimEnd end{};
  EXPECT_EQ(qvsim_wait(0, 0, &end), QVSIM_E_TIMEOUT);
  EXPECT_EQ(end.how, QVSIM_END_RUNNING);
  ASSERT_EQ(qvsim_go(0), QVSIM_OK);
  ASSERT_EQ(qvsim_go(0), QVSIM_OK);
  auto first = host.receive(kLongMs);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->word[0], 1u);
  auto last = host.receive(kLongMs);
  ASSERT_TRUE(last.has_value());
  ASSERT_EQ(qvmanMessageSend(host.channel(), &*last), 0);
  EXPECT_EQ(end_of(0).exit_code, 0);
}

TEST_P(Programs, HeldProgramStartsOnTheNamedStartEventOfItsBoard) {
  ASSERT_TRUE(simtest::kEventNamespaceSet);
  ASSERT_NE(std::getenv("QV_EVENT_NAMESPACE"), nullptr);
  ASSERT_EQ(start(2, {"exit", "9"}, QVSIM_HOLD_UNTIL_START_EVENT), QVSIM_OK);
  EXPECT_EQ(qvsim_wait(2, 100, nullptr), QVSIM_E_TIMEOUT);
  EXPECT_FALSE(platform::named_event_signal_existing("QVCRTStartEvent1"));
  EXPECT_TRUE(platform::named_event_signal_existing("QVCRTStartEvent2"));
  QvsimEnd end = end_of(2);
  EXPECT_EQ(end.how, QVSIM_END_EXIT);
  EXPECT_EQ(end.exit_code, 9);
  // The name goes with the run.
  ASSERT_EQ(start(2, {"exit", "0"}), QVSIM_OK);
  end_of(2);
  EXPECT_FALSE(platform::named_event_signal_existing("QVCRTStartEvent2"));
}

TEST_P(Programs, ExitCodeIsReported) {
  ASSERT_EQ(start(3, {"exit", "42"}), QVSIM_OK);
  QvsimEnd end = end_of(3);
  EXPECT_EQ(end.how, QVSIM_END_EXIT);
  EXPECT_EQ(end.exit_code, 42);
  EXPECT_EQ(end.signal, 0);
  // Waiting again reports the same end.
  QvsimEnd again{};
  EXPECT_EQ(qvsim_wait(3, 0, &again), QVSIM_OK);
  EXPECT_EQ(again.exit_code, 42);
}

TEST_P(Programs, CrashIsReportedAndItsMessageCanStillBeServed) {
  if (thread_mode()) GTEST_SKIP() << "a thread cannot crash on its own";
  HostSide host(0);
  ASSERT_EQ(host.status(), 0);
  ASSERT_EQ(start(0, {"crash"}), QVSIM_OK);
  QvsimEnd end = end_of(0);
  EXPECT_EQ(end.how, QVSIM_END_CRASH);
  EXPECT_EQ(end.signal, probe::kCrashSignal);
  auto m = host.receive(kLongMs);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(qvmanMessageSend(host.channel(), &*m), QVSIM_E_NO_PROGRAM);
}

TEST_P(Programs, KillEndsAProgramInTheMiddleOfARequest) {
  HostSide host(1);
  ASSERT_EQ(host.status(), 0);
  ASSERT_EQ(start(1, {"hang"}), QVSIM_OK);
  auto m = host.receive(kLongMs);
  ASSERT_TRUE(m.has_value());
  ASSERT_EQ(qvsim_kill(1), QVSIM_OK);
  QvsimEnd end = end_of(1);
  EXPECT_EQ(end.how, QVSIM_END_KILLED);
#if !defined(_WIN32)
  // Windows ends a process without a signal.
  if (!thread_mode()) {
    EXPECT_EQ(end.signal, SIGKILL);
  }
#endif
  EXPECT_NE(qvmanMessageSend(host.channel(), &*m), 0);
  QvmanMessage none;
  EXPECT_EQ(qvmanMessageReceive(host.channel(), &none), QVSIM_E_EMPTY);
  EXPECT_EQ(qvsim_kill(1), QVSIM_OK);  // killing what has ended does nothing
}

TEST_P(Programs, KillOnRequestLandsWhileTheHostHasTheRequest) {
  HostSide host(0);
  ASSERT_EQ(host.status(), 0);
  ASSERT_EQ(qvsim_fault_set(0, QVSIM_FAULT_KILL_ON_REQUEST, 3), QVSIM_OK);
  ASSERT_EQ(start(0, {"echo", "1", "5"}), QVSIM_OK);
  for (int i = 0; i < 2; ++i) {
    auto m = host.receive(kLongMs);
    ASSERT_TRUE(m.has_value());
    m->word[5] = probe::echo_mark(m->word[0]);
    EXPECT_EQ(qvmanMessageSend(host.channel(), &*m), 0);
  }
  auto third = host.receive(kLongMs);
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->word[0] & 0xFFFFF, 3u);
  QvsimEnd end = end_of(0);
  EXPECT_EQ(end.how, QVSIM_END_KILLED);
  EXPECT_NE(qvmanMessageSend(host.channel(), &*third), 0);
}

TEST_P(Programs, SendAndReceiveFaultsFailTheCallsAndLoseNothing) {
  HostSide host(0);
  ASSERT_EQ(host.status(), 0);
  ASSERT_EQ(start(0, {"echo", "1", "1"}), QVSIM_OK);
  ASSERT_EQ(qvsim_fault_set(0, QVSIM_FAULT_MESSAGE_RECEIVE, -1), QVSIM_OK);
  ASSERT_EQ(platform::event_wait(host.event(), false, kLongMs), platform::WaitResult::signalled);
  QvmanMessage m;
  EXPECT_EQ(qvmanMessageReceive(host.channel(), &m), QVSIM_E_INJECTED);
  EXPECT_EQ(qvmanMessageReceive(host.channel(), &m), QVSIM_E_INJECTED);
  qvsim_fault_clear();
  ASSERT_EQ(qvmanMessageReceive(host.channel(), &m), 0);
  m.word[5] = probe::echo_mark(m.word[0]);
  ASSERT_EQ(qvsim_fault_set(0, QVSIM_FAULT_MESSAGE_SEND, 2), QVSIM_OK);
  EXPECT_EQ(qvmanMessageSend(host.channel(), &m), QVSIM_E_INJECTED);
  EXPECT_EQ(qvmanMessageSend(host.channel(), &m), QVSIM_E_INJECTED);
  EXPECT_EQ(qvmanMessageSend(host.channel(), &m), 0);
  EXPECT_EQ(end_of(0).exit_code, 0);
}

TEST_P(Programs, EndedBoardIsReusedWithFreshMemoryAndNoStaleMessages) {
  HostSide host(0);
  ASSERT_EQ(host.status(), 0);
  ASSERT_EQ(start(0, {"hang"}), QVSIM_OK);
  ASSERT_EQ(platform::event_wait(host.event(), false, kLongMs), platform::WaitResult::signalled);
  ASSERT_EQ(qvsim_kill(0), QVSIM_OK);
  end_of(0);
  auto* memory = static_cast<volatile uint8_t*>(host.info().host_address);
  memory[100] = 0x77;
  ASSERT_EQ(start(0, {"exit", "0"}), QVSIM_OK);
  EXPECT_EQ(memory[100], 0);
  QvmanMessage stale;
  EXPECT_EQ(qvmanMessageReceive(host.channel(), &stale), QVSIM_E_EMPTY);
  EXPECT_EQ(end_of(0).how, QVSIM_END_EXIT);
}

TEST_P(Programs, StartIsRefusedWhereItCannotRun) {
  ASSERT_EQ(start(0, {"exit", "0"}, QVSIM_HOLD_UNTIL_GO), QVSIM_OK);
  EXPECT_EQ(start(0, {"exit", "0"}), QVSIM_E_BUSY);
  EXPECT_EQ(start(7, {"exit", "0"}), QVSIM_E_NO_DSP);
  EXPECT_EQ(start(1, {"exit", "0"}, 5), QVSIM_E_INVALID);
  EXPECT_EQ(qvsim_wait(1, 0, nullptr), QVSIM_E_NO_PROGRAM);
  EXPECT_EQ(qvsim_go(1), QVSIM_E_NO_PROGRAM);
  EXPECT_EQ(qvsim_kill(1), QVSIM_E_NO_PROGRAM);
  EXPECT_EQ(qvsim_go(9), QVSIM_E_NO_DSP);
  ASSERT_EQ(qvsim_go(0), QVSIM_OK);
  end_of(0);
  EXPECT_EQ(qvsim_go(0), QVSIM_E_NO_PROGRAM);
}

TEST_P(Programs, KillWhileHeldEndsTheProgram) {
  ASSERT_EQ(start(0, {"exit", "0"}, QVSIM_HOLD_UNTIL_GO), QVSIM_OK);
  ASSERT_EQ(qvsim_kill(0), QVSIM_OK);
  EXPECT_EQ(end_of(0).how, QVSIM_END_KILLED);
}

TEST_P(Programs, ResetEndsRunningPrograms) {
  ASSERT_EQ(start(0, {"hang"}), QVSIM_OK);
  ASSERT_EQ(start(1, {"exit", "0"}, QVSIM_HOLD_UNTIL_START_EVENT), QVSIM_OK);
  qvsim_reset();
  EXPECT_FALSE(platform::named_event_signal_existing("QVCRTStartEvent1"));
  reconfigure(make_config(2));
  EXPECT_EQ(start(0, {"exit", "3"}), QVSIM_OK);
  EXPECT_EQ(end_of(0).exit_code, 3);
}

TEST_P(Programs, ThirtyTwoBoardsRunAtOnce) {
  constexpr int kBoards = 32;
  reconfigure(make_config(kBoards, QVSIM_BIG_ENDIAN, 0x40000000u, 64 * 1024));
  std::vector<std::thread> hosts;
  for (int b = 0; b < kBoards; ++b) {
    hosts.emplace_back([this, b] {
      HostSide host(b);
      ASSERT_EQ(host.status(), 0);
      serve_echo(host, b, false);
    });
  }
  for (int b = 0; b < kBoards; ++b) ASSERT_EQ(start(b, {"echo", "2", "10"}), QVSIM_OK);
  for (auto& h : hosts) h.join();
  for (int b = 0; b < kBoards; ++b) {
    QvsimEnd end = end_of(b);
    EXPECT_EQ(end.how, QVSIM_END_EXIT) << "board " << b;
    EXPECT_EQ(end.exit_code, 0) << "board " << b;
  }
}

// The ring area is the program's to scribble on: the host's receive takes
// only what a producer could have put and what is well formed, returns at once
// whatever the indices say, its replies never wait on a ring the program made
// look full, and another board's program is served all the while.
TEST_P(Programs, GarbageInTheRingsHarmsNeitherTheHostNorAnotherBoard) {
  namespace transport = qvsim::transport;
  HostSide victim(0);
  HostSide bystander(1);
  ASSERT_EQ(victim.status(), 0);
  ASSERT_EQ(bystander.status(), 0);
  ASSERT_EQ(start(0, {"hang"}), QVSIM_OK);
  auto* area = reinterpret_cast<transport::Area*>(static_cast<char*>(victim.info().host_address) +
                                                  transport::area_offset(victim.info().size));
  const auto fill_slots = [area](std::uint32_t from, std::uint32_t count, std::uint8_t seed) {
    for (std::uint32_t i = 0; i < count; ++i) {
      auto* bytes = reinterpret_cast<std::uint8_t*>(&area->to_host.slot[(from + i) % transport::kSlots]);
      for (std::size_t b = 0; b < sizeof(qvsim::wire::Packet); ++b) {
        std::atomic_ref<std::uint8_t>(bytes[b]).store(static_cast<std::uint8_t>(seed * 31 + i * 7 + b));
      }
    }
  };
  const auto well_formed = [area](std::uint32_t at, std::uint32_t word0) {
    const std::uint32_t words[6] = {word0, 0, 0, 0, 0, 0};
    qvsim::wire::Packet p = qvsim::wire::make_packet(qvsim::wire::Kind::message, probe::kChannel, words);
    auto* slot = reinterpret_cast<std::uint32_t*>(&area->to_host.slot[at % transport::kSlots]);
    const auto* from = reinterpret_cast<const std::uint32_t*>(&p);
    for (std::size_t w = 0; w < sizeof p / 4; ++w) transport::store(slot[w], from[w]);
  };
  struct Scribble {
    const char* what;
    std::function<void(std::uint32_t tail)> write;
  };
  const std::vector<Scribble> scribbles = {
      {"head laps ahead", [&](std::uint32_t tail) { transport::store(area->to_host.head, tail + 10 * transport::kSlots); }},
      {"head behind the tail", [&](std::uint32_t tail) { transport::store(area->to_host.head, tail - 1); }},
      {"a full ring of noise",
       [&](std::uint32_t tail) {
         fill_slots(tail, transport::kSlots, 3);
         transport::store(area->to_host.head, tail + transport::kSlots);
       }},
      {"noise with kinds and names unterminated",
       [&](std::uint32_t tail) {
         fill_slots(tail, 5, 9);
         transport::store(area->to_host.head, tail + 5);
       }},
      {"three sound messages",
       [&](std::uint32_t tail) {
         for (std::uint32_t i = 0; i < 3; ++i) well_formed(tail + i, 0xBAD00000u + i);
         transport::store(area->to_host.head, tail + 3);
       }},
      {"the host's own indices and flags",
       [&](std::uint32_t tail) {
         transport::store(area->to_host.tail, tail + 77);
         transport::store(area->to_dsp.tail, 0xFFFFFFF0u);
         transport::store(area->to_dsp.sleeping, 1);
         transport::store(area->events.version, 12345);
       }},
  };
  std::thread bystander_host([&] { serve_echo(bystander, 1, false); });
  ASSERT_EQ(start(1, {"echo", "2", "100"}), QVSIM_OK);
  int sound = 0;
  for (int round = 0; round < 40; ++round) {
    const Scribble& s = scribbles[round % scribbles.size()];
    SCOPED_TRACE(s.what);
    s.write(transport::load(area->to_host.head));
    for (int i = 0; i < 2 * static_cast<int>(transport::kSlots); ++i) {
      QvmanMessage m;
      if (qvmanMessageReceive(victim.channel(), &m) != 0) break;
      if ((m.word[0] & 0xFFFFFFF0u) == 0xBAD00000u) ++sound;
      // A reply into a ring the program made look full goes over the link or
      // fails; it never waits for long.
      qvmanMessageSend(victim.channel(), &m);
    }
  }
  bystander_host.join();
  EXPECT_EQ(end_of(1).exit_code, 0);
  EXPECT_GT(sound, 0);
  EXPECT_EQ(qvsim_kill(0), QVSIM_OK);
  EXPECT_EQ(end_of(0).how, QVSIM_END_KILLED);
}

// A request whose signal never reached the host (taken by another reader of
// the event, as a program process on Linux could) is signalled again by its
// own port while it waits in the ring: here the test takes each first signal
// itself and leaves the request where it is.
TEST_P(Programs, ARequestWhoseSignalWasTakenIsSignalledAgainByItsPort) {
  platform::EventHandle shared = platform::event_create(false);
  ASSERT_NE(shared, platform::kInvalidEvent);
  QvmanDspHandle dsp = nullptr;
  QvmanChannelHandle channel = nullptr;
  ASSERT_EQ(qvmanDSPOpen(1, &dsp), 0);
  ASSERT_EQ(qvmanMessageCreate(dsp, probe::kChannel, shared, 2, &channel), 0);
  constexpr int kRequests = 5;
  ASSERT_EQ(start(1, {"echo", "1", std::to_string(kRequests)}), QVSIM_OK);
  for (int i = 0; i < kRequests; ++i) {
    QvmanMessage m;
    // The request's own signal, taken without taking the request (the program
    // sends the next one only once this one is answered; before the first
    // there may be one more, from the start).
    ASSERT_EQ(platform::event_wait(shared, false, kLongMs), platform::WaitResult::signalled) << "request " << i;
    // Far longer than the first re-signal (10 ms); a bound only so that a failure ends.
    EXPECT_EQ(platform::event_wait(shared, false, 3000), platform::WaitResult::signalled) << "request " << i;
    ASSERT_EQ(qvmanMessageReceive(channel, &m), 0);
    m.word[5] = probe::echo_mark(m.word[0]);
    ASSERT_EQ(qvmanMessageSend(channel, &m), 0);
  }
  EXPECT_EQ(end_of(1).exit_code, 0);
  qvmanMessageDestroy(channel);
  qvmanDSPClose(dsp);
  platform::event_close(shared);
}

#if !defined(_WIN32)
// A program process holds a copy of the host's event, shared by every board as
// the library shares it, and reads its counter all the time. It is native code
// on the host, so it can take most wake-ups (it is always ready to read, the
// host's waiting thread has to be woken first): what must hold is that no
// other board's request is lost and none waits for good. The host here waits
// in short slices and looks at every channel after each, as the library's
// server threads look again after a wake-up that found nothing.
TEST_P(Programs, AProgramThatTakesTheSharedSignalsHoldsNoOtherBoardBack) {
  if (thread_mode()) GTEST_SKIP() << "a thread program is the host's own code";
  platform::EventHandle shared = platform::event_create(false);
  ASSERT_NE(shared, platform::kInvalidEvent);
  QvmanDspHandle dsp[2] = {};
  QvmanChannelHandle channel[2] = {};
  for (int b = 0; b < 2; ++b) {
    ASSERT_EQ(qvmanDSPOpen(b, &dsp[b]), 0);
    ASSERT_EQ(qvmanMessageCreate(dsp[b], probe::kChannel, shared, 2, &channel[b]), 0);
  }
  ASSERT_EQ(start(0, {"swallow"}), QVSIM_OK);
  ASSERT_EQ(start(1, {"echo", "1", "40"}), QVSIM_OK);
  constexpr int kRequests = 40;  // the bystander's, one at a time
  int replied = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLongMs);
  while (replied < kRequests && std::chrono::steady_clock::now() < deadline) {
    platform::event_wait(shared, false, 100);
    for (int b = 0; b < 2; ++b) {
      for (QvmanMessage m; qvmanMessageReceive(channel[b], &m) == 0;) {
        if (b == 0) continue;
        m.word[5] = probe::echo_mark(m.word[0]);
        EXPECT_EQ(qvmanMessageSend(channel[b], &m), 0);
        ++replied;
      }
    }
  }
  EXPECT_EQ(replied, kRequests);
  EXPECT_EQ(end_of(1).exit_code, 0);
  EXPECT_EQ(qvsim_kill(0), QVSIM_OK);
  end_of(0);
  for (int b = 0; b < 2; ++b) {
    qvmanMessageDestroy(channel[b]);
    qvmanDSPClose(dsp[b]);
  }
  platform::event_close(shared);
}
#endif

TEST_P(Programs, ChildInheritsOnlyItsBoard) {
  if (thread_mode()) GTEST_SKIP() << "descriptors are the host's own in a thread";
#if defined(_WIN32)
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE leaky = ::CreateEventA(&inheritable, TRUE, FALSE, nullptr);
  ASSERT_NE(leaky, nullptr);
  ASSERT_EQ(start(0, {"fds", std::to_string(reinterpret_cast<std::intptr_t>(leaky))}), QVSIM_OK);
  EXPECT_EQ(end_of(0).exit_code, 0);
  ::CloseHandle(leaky);
#else
  int leaky[2];
  ASSERT_EQ(::pipe(leaky), 0);  // not close-on-exec
  ASSERT_EQ(start(0, {"fds"}), QVSIM_OK);
  EXPECT_EQ(end_of(0).exit_code, 0);
  ::close(leaky[0]);
  ::close(leaky[1]);
#endif
}

// How often `text` occurs in `output`.
int occurrences(const std::string& output, const std::string& text) {
  int count = 0;
  for (std::size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + text.size())) ++count;
  return count;
}

// A start the system refuses for now (under Wine a child that dies in its own
// start-up, fork's EAGAIN) is made again, a line for each attempt; when every
// attempt meets it the start fails with a status of its own, leaves no handle
// and no program behind, and the board takes the next start.
TEST_P(Programs, StartTheSystemRefusesForNowIsMadeAgain) {
  if (thread_mode()) GTEST_SKIP() << "a thread start makes no process";
  constexpr int kAttempts = 5;
  struct Row {
    int32_t failures;  // -1: every attempt
    int32_t status;
  };
  const Row rows[] = {{1, QVSIM_OK}, {kAttempts - 1, QVSIM_OK}, {kAttempts, QVSIM_E_TRY_AGAIN}, {-1, QVSIM_E_TRY_AGAIN}};
  ASSERT_EQ(start(0, {"exit", "3"}), QVSIM_OK);  // what the first start makes once (threads, the job)
  ASSERT_EQ(end_of(0).exit_code, 3);
  for (const Row& row : rows) {
    SCOPED_TRACE("failures " + std::to_string(row.failures));
    reconfigure(config_);  // no earlier run held by the board
    const int handles_before = figures::open_descriptors();
    ASSERT_EQ(qvsim_fault_set(0, QVSIM_FAULT_PROCESS_START, row.failures), QVSIM_OK);
    ::testing::internal::CaptureStderr();
    const int32_t status = start(0, {"exit", "3"});
    const std::string output = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(status, row.status) << output;
    const int failed = row.failures < 0 ? kAttempts : row.failures;
    EXPECT_EQ(occurrences(output, "failed with system error"), failed) << output;
    EXPECT_EQ(occurrences(output, "failed to start the program for now; attempt "), std::min(failed, kAttempts - 1))
        << output;
    EXPECT_EQ(occurrences(output, "qvsim: board 0: the system failed to start the program 5 times in a row; given up"),
              status == QVSIM_OK ? 0 : 1)
        << output;
    if (status == QVSIM_OK) {
      EXPECT_EQ(end_of(0).exit_code, 3);
      continue;
    }
    EXPECT_STREQ(qvsim_status_text(status), "the system could not start the program for now");
    EXPECT_EQ(qvsim_wait(0, 0, nullptr), QVSIM_E_NO_PROGRAM);
    EXPECT_EQ(figures::open_descriptors(), handles_before) << "handles left open";
    qvsim_fault_clear();
    ASSERT_EQ(start(0, {"exit", "3"}), QVSIM_OK);
    EXPECT_EQ(end_of(0).exit_code, 3);
  }
}

TEST_P(Programs, MissingExecutableIsRefused) {
  if (thread_mode()) {
    EXPECT_EQ(qvsim_start_thread(0, nullptr, nullptr, nullptr), QVSIM_E_INVALID);
    return;
  }
  // A missing file and one that cannot be run are told apart, with a text each.
  EXPECT_EQ(qvsim_start_process(0, "/nonexistent/dsp-program", nullptr, nullptr), QVSIM_E_NOT_FOUND);
  EXPECT_STREQ(qvsim_status_text(QVSIM_E_NOT_FOUND), "no such file");
  const std::string stamp = std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  const std::string plain = (std::filesystem::temp_directory_path() / ("qvsim-not-a-program-" + stamp)).string();
  { std::ofstream(plain) << "not a program\n"; }
  EXPECT_EQ(qvsim_start_process(0, plain.c_str(), nullptr, nullptr), QVSIM_E_NOT_EXECUTABLE);
  EXPECT_STREQ(qvsim_status_text(QVSIM_E_NOT_EXECUTABLE), "not an executable file");
  std::filesystem::remove(plain);
  EXPECT_EQ(qvsim_start_process(0, "", nullptr, nullptr), QVSIM_E_INVALID);
  EXPECT_EQ(qvsim_wait(0, 0, nullptr), QVSIM_E_NO_PROGRAM);
  EXPECT_STREQ(qvsim_status_text(-5), "unknown status");
}

#if !defined(_WIN32)
// The host process with every descriptor taken but `spare`: each start either
// works or reports a status, with or without a hold, and nothing is left behind.
// Nothing of the test framework runs while the descriptors are gone (the
// undefined-behaviour checker's own checks may need some); the outcomes are
// checked afterwards.
TEST_P(Programs, StartWithTheDescriptorsExhaustedIsAStatus) {
  struct Outcome {
    int spare;
    int32_t hold, status, go = QVSIM_OK, waited = QVSIM_OK;
    QvsimEnd end{};
  };
  std::vector<Outcome> outcomes;
  outcomes.reserve(64);
  // No call on the fixture either: its members are checked the same way.
  std::vector<std::string> words{"exit", "3"};
  const char* argv[] = {SIM_PORT_PROBE_PATH, "exit", "3", nullptr};
  const bool threads = thread_mode();
  const auto start_exit_3 = [&](int32_t hold) {
    QvsimStartOptions options{hold, {}};
    return threads ? qvsim_start_thread(0, probe::entry, &words, &options)
                   : qvsim_start_process(0, SIM_PORT_PROBE_PATH, argv, &options);
  };
  // Each kind of start once while descriptors are plenty: the undefined-behaviour
  // checker looks at an object's type the first time through a pipe of its own.
  for (int32_t hold : {QVSIM_HOLD_NONE, QVSIM_HOLD_UNTIL_GO, QVSIM_HOLD_UNTIL_START_EVENT}) {
    ASSERT_EQ(start_exit_3(hold), QVSIM_OK);
    if (hold != QVSIM_HOLD_NONE) qvsim_go(0);
    ASSERT_EQ(qvsim_wait(0, kLongMs, nullptr), QVSIM_OK);
  }
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 512);  // quick to fill
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> taken;
  taken.reserve(low.rlim_cur);
  const auto take_all = [&taken] {
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
  };
  take_all();
  for (int spare = 0; spare <= 6; ++spare) {
    for (int32_t hold : {QVSIM_HOLD_NONE, QVSIM_HOLD_UNTIL_GO, QVSIM_HOLD_UNTIL_START_EVENT}) {
      for (int i = 0; i < spare && !taken.empty(); ++i) {
        ::close(taken.back());
        taken.pop_back();
      }
      Outcome o{spare, hold, start_exit_3(hold)};
      if (o.status == QVSIM_OK) {
        if (hold != QVSIM_HOLD_NONE) o.go = qvsim_go(0);
        o.waited = qvsim_wait(0, kLongMs, &o.end);
      } else {
        o.waited = qvsim_wait(0, 0, nullptr);
      }
      outcomes.push_back(o);
      take_all();
    }
  }
  for (int fd : taken) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

  int started = 0;
  for (const Outcome& o : outcomes) {
    SCOPED_TRACE("spare " + std::to_string(o.spare) + " hold " + std::to_string(o.hold));
    if (o.status == QVSIM_OK) {
      ++started;
      EXPECT_EQ(o.waited, QVSIM_OK);
      // A thread program opens its port in this process: that may find no
      // descriptor either (the probe's 126), and it may end so before its go.
      if (threads && o.end.exit_code == 126) continue;
      EXPECT_EQ(o.go, QVSIM_OK);
      EXPECT_EQ(o.end.exit_code, 3);
    } else {
      EXPECT_TRUE(o.status == QVSIM_E_SYSTEM || o.status == QVSIM_E_NO_MEMORY) << o.status;
      EXPECT_EQ(o.waited, QVSIM_E_NO_PROGRAM);
    }
  }
  EXPECT_LT(started, static_cast<int>(outcomes.size())) << "no start ever lacked a descriptor";
  ASSERT_EQ(start(0, {"exit", "4"}), QVSIM_OK);
  EXPECT_EQ(end_of(0).exit_code, 4);
}
#endif

INSTANTIATE_TEST_SUITE_P(Modes, Programs, ::testing::Values(Mode::thread, Mode::process), mode_name);
INSTANTIATE_TEST_SUITE_P(Modes, ProgramMemory, ::testing::Values(Mode::thread, Mode::process), mode_name);

}  // namespace
