// The DSP-manager interface of the simulator, without programs: boards, windows,
// channels, configuration and injected failures.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sim_test_support.h"

namespace {

using simtest::HostSide;
using simtest::make_config;
using simtest::SimTest;

// Calls the qvman and qvsim functions directly and compares their status codes and outputs with
// fixed expectations. The fixtures derive from SimTest, whose SetUp resets the simulator and
// configures four boards, so handles and faults left by one test do not reach the next. A test
// that wants other boards uses reconfigure, which resets first, because qvsim_configure refuses
// while a handle is open. Parameterised cases cover board windows, bad configurations, environment
// variables and injected faults. The simulator's state is shared by the whole process, so the
// order of opens, closes and resets matters.
class QvmanApi : public SimTest {};

TEST_F(QvmanApi, BoardCountFollowsConfiguration) {
  // The 64 KiB windows keep the total memory small even when QVSIM_MAX_BOARDS boards are set up.
  for (int count : {0, 1, 4, 32, QVSIM_MAX_BOARDS}) {
    reconfigure(make_config(count, QVSIM_LITTLE_ENDIAN, 0x80000000u, 64 * 1024));
    EXPECT_EQ(qvmanDSPGetNum(), count);
  }
}

TEST_F(QvmanApi, OpenRefusesBoardsOutsideTheRangeAndNullOutput) {
  QvmanDspHandle dsp = nullptr;
  EXPECT_EQ(qvmanDSPOpen(-1, &dsp), QVSIM_E_NO_DSP);
  // The fixture configured four boards, numbered 0 to 3, so 4 is the first number past the end.
  EXPECT_EQ(qvmanDSPOpen(4, &dsp), QVSIM_E_NO_DSP);
  EXPECT_EQ(qvmanDSPOpen(0, nullptr), QVSIM_E_INVALID);
  EXPECT_EQ(dsp, nullptr);
}

TEST_F(QvmanApi, EachOpenIsAHandleOfItsOwnAndClosesOnce) {
  QvmanDspHandle a = nullptr, b = nullptr;
  ASSERT_EQ(qvmanDSPOpen(1, &a), 0);
  ASSERT_EQ(qvmanDSPOpen(1, &b), 0);
  EXPECT_NE(a, b);
  QvmanDspInfo info;
  EXPECT_EQ(qvmanDSPClose(a), 0);
  // The value in `a` has been given up, so a second close and a query must both be refused, while
  // `b`, open on the same board, keeps answering.
  EXPECT_EQ(qvmanDSPClose(a), QVSIM_E_INVALID);
  EXPECT_EQ(qvmanDSPGetInfo(a, &info), QVSIM_E_INVALID);
  EXPECT_EQ(qvmanDSPGetInfo(b, &info), 0);
  EXPECT_EQ(qvmanDSPGetInfo(b, nullptr), QVSIM_E_INVALID);
  EXPECT_EQ(qvmanDSPClose(b), 0);
  EXPECT_EQ(qvmanDSPClose(nullptr), QVSIM_E_INVALID);
}

// Far more handles than the table keeps slots for: each is its own, works, and
// is refused once closed, whether it was closed first or last.
TEST_F(QvmanApi, ManyOpenHandlesStayApartAndCloseOnce) {
  constexpr int kHandles = 600;
  std::vector<QvmanDspHandle> handles(kHandles, nullptr);
  for (QvmanDspHandle& h : handles) ASSERT_EQ(qvmanDSPOpen(2, &h), 0);
  // Sorting puts equal values side by side, which adjacent_find needs to see a duplicate. The
  // closes below therefore go by handle value and not by order of opening.
  std::sort(handles.begin(), handles.end());
  EXPECT_EQ(std::adjacent_find(handles.begin(), handles.end()), handles.end());
  QvmanDspInfo info;
  // Closes the 300 handles at even positions, so closed and open ones alternate: position 4 must
  // then be refused and position 5 must still answer.
  for (int i = 0; i < kHandles; i += 2) ASSERT_EQ(qvmanDSPClose(handles[i]), 0);
  for (int i = 0; i < kHandles; ++i) {
    EXPECT_EQ(qvmanDSPGetInfo(handles[i], &info), i % 2 == 0 ? QVSIM_E_INVALID : 0) << i;
  }
  // New handles take the freed places without answering for the old ones.
  std::vector<QvmanDspHandle> fresh(kHandles / 2, nullptr);
  // As many opens as there were closes. If a reused place gave out an old value again, the stale
  // close on the next line would succeed and take a fresh handle with it.
  for (QvmanDspHandle& h : fresh) ASSERT_EQ(qvmanDSPOpen(2, &h), 0);
  for (int i = 0; i < kHandles; i += 2) EXPECT_EQ(qvmanDSPClose(handles[i]), QVSIM_E_INVALID);
  for (int i = 1; i < kHandles; i += 2) EXPECT_EQ(qvmanDSPClose(handles[i]), 0);
  for (QvmanDspHandle h : fresh) EXPECT_EQ(qvmanDSPClose(h), 0);
  // Numbers that were never handed out.
  for (std::uintptr_t bogus : {std::uintptr_t{1}, std::uintptr_t{0x1000}, std::uintptr_t{0x1008},
                               reinterpret_cast<std::uintptr_t>(fresh[0]) + 0x10, ~std::uintptr_t{0xF}}) {
    // Each value is just a number cast to a handle, so the call has to recognise it as unknown
    // instead of following it as a pointer.
    EXPECT_EQ(qvmanDSPGetInfo(reinterpret_cast<QvmanDspHandle>(bogus), &info), QVSIM_E_INVALID) << bogus;
  }
}

// Receives and sends from several threads while the channel is destroyed under
// them: each call either works or is refused, and none reaches a closed channel.
TEST_F(QvmanApi, ChannelDestroyedWhileOtherThreadsUseIt) {
  // What happens depends on how the threads interleave, so the race is run 20 times, each with a
  // new handle, event and channel.
  for (int round = 0; round < 20; ++round) {
    QvmanDspHandle dsp = nullptr;
    ASSERT_EQ(qvmanDSPOpen(0, &dsp), 0);
    platform::EventHandle event = platform::event_create(false);
    QvmanChannelHandle channel = nullptr;
    ASSERT_EQ(qvmanMessageCreate(dsp, "CRunTime", event, 2, &channel), 0);
    // `go` holds the threads back until all three exist; `stop` is the way out for a thread that
    // never meets a refusal.
    std::atomic<bool> go{false}, stop{false};
    std::atomic<int> refused{0};
    std::vector<std::thread> users;
    for (int t = 0; t < 3; ++t) {
      users.emplace_back([&, t] {
        while (!go.load()) std::this_thread::yield();
        while (!stop.load()) {
          QvmanMessage m{};
          // Thread 0 sends and threads 1 and 2 receive. While the channel is open and no program
          // runs, a send gives QVSIM_E_NO_PROGRAM and a receive QVSIM_E_EMPTY; QVSIM_E_INVALID
          // comes once the channel is gone.
          const int32_t status = t == 0 ? qvmanMessageSend(channel, &m) : qvmanMessageReceive(channel, &m);
          EXPECT_TRUE(status == QVSIM_E_EMPTY || status == QVSIM_E_NO_PROGRAM || status == QVSIM_E_INVALID)
              << status;
          if (status == QVSIM_E_INVALID) {
            // The break makes this one count per thread, so a total of 3 means that each thread
            // saw the channel closed.
            refused.fetch_add(1);
            break;
          }
        }
      });
    }
    go.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(qvmanMessageDestroy(channel), 0);
    // The limit turns a thread that is never refused into a failed count below instead of a hang.
    // For the same reason `stop` is set before the joins.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (refused.load() < 3 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    stop.store(true);
    for (auto& u : users) u.join();
    EXPECT_EQ(refused.load(), 3);
    qvmanDSPClose(dsp);
    platform::event_close(event);
  }
}

struct WindowCase {
  const char* name;
  QvsimBoardConfig board;
};

class QvmanWindow : public SimTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(QvmanWindow, InfoReportsTheConfiguredWindowAndTheMemoryIsThere) {
  QvsimConfig config = make_config(2);
  // Only board 1 is changed; board 0 keeps the values of make_config.
  config.board[1] = GetParam().board;
  reconfigure(config);
  QvmanDspHandle dsp = nullptr;
  ASSERT_EQ(qvmanDSPOpen(1, &dsp), 0);
  QvmanDspInfo info;
  // Without this fill, reserved words that the call left alone could happen to be zero and pass
  // the check below.
  std::memset(&info, 0xEE, sizeof info);
  ASSERT_EQ(qvmanDSPGetInfo(dsp, &info), 0);
  EXPECT_EQ(info.dsp_address, GetParam().board.dsp_address);
  EXPECT_EQ(info.size, GetParam().board.memory_size);
  for (uint32_t r : info.reserved) EXPECT_EQ(r, 0u);
  ASSERT_NE(info.host_address, nullptr);
  // Through a volatile pointer the reads and writes really take place. They touch both ends of the
  // window: offsets 0 and 65535 for the 64 KiB case.
  auto* memory = static_cast<volatile uint8_t*>(info.host_address);
  EXPECT_EQ(memory[0], 0);
  memory[0] = 1;
  memory[info.size - 1] = 2;
  EXPECT_EQ(memory[info.size - 1], 2);
  QvsimBoardConfig seen;
  ASSERT_EQ(qvsim_board_config(1, &seen), QVSIM_OK);
  EXPECT_EQ(seen.byte_order, GetParam().board.byte_order);
  qvmanDSPClose(dsp);
}

// The third window ends exactly at the limit: 0xFF000000 + 0x01000000 is 0x100000000, which is 0
// in 32 bits, so an end address computed in 32 bits would seem to lie below the start. The last
// one covers 0x1000 to 0x10FFF.
INSTANTIATE_TEST_SUITE_P(
    Windows, QvmanWindow,
    ::testing::Values(WindowCase{"default", {0x80000000u, 16u << 20, QVSIM_LITTLE_ENDIAN}},
                      WindowCase{"big_endian", {0x80000000u, 1u << 20, QVSIM_BIG_ENDIAN}},
                      WindowCase{"ends_at_4GiB", {0xFF000000u, 16u << 20, QVSIM_LITTLE_ENDIAN}},
                      WindowCase{"low_and_small", {0x1000u, 64u * 1024, QVSIM_BIG_ENDIAN}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QvmanApi, ChannelCreationChecksItsArguments) {
  QvmanDspHandle dsp = nullptr;
  ASSERT_EQ(qvmanDSPOpen(0, &dsp), 0);
  platform::EventHandle event = platform::event_create(false);
  QvmanChannelHandle channel = nullptr;
  // This name and the next one sit on either side of the length limit: the first is accepted
  // further down, the second, one character longer, is refused.
  const std::string longest(QVSIM_CHANNEL_NAME_MAX, 'n');
  const std::string too_long(QVSIM_CHANNEL_NAME_MAX + 1, 'n');
  // Each of these calls spoils a single argument and keeps the others usable, so a wrong answer
  // points at one check.
  EXPECT_EQ(qvmanMessageCreate(dsp, nullptr, event, 2, &channel), QVSIM_E_INVALID);
  EXPECT_EQ(qvmanMessageCreate(dsp, "", event, 2, &channel), QVSIM_E_INVALID);
  EXPECT_EQ(qvmanMessageCreate(dsp, too_long.c_str(), event, 2, &channel), QVSIM_E_INVALID);
  EXPECT_EQ(qvmanMessageCreate(dsp, "CRunTime", -1, 2, &channel), QVSIM_E_INVALID);
  EXPECT_EQ(qvmanMessageCreate(dsp, "CRunTime", event, 1, &channel), QVSIM_E_INVALID);
  EXPECT_EQ(qvmanMessageCreate(dsp, "CRunTime", event, 2, nullptr), QVSIM_E_INVALID);
  EXPECT_EQ(qvmanMessageCreate(nullptr, "CRunTime", event, 2, &channel), QVSIM_E_INVALID);
  // The refused calls shared this output, and none of them may have written to it.
  EXPECT_EQ(channel, nullptr);
  ASSERT_EQ(qvmanMessageCreate(dsp, longest.c_str(), event, 2, &channel), 0);
  EXPECT_EQ(qvmanMessageDestroy(channel), 0);
  qvmanDSPClose(dsp);
  platform::event_close(event);
}

TEST_F(QvmanApi, ChannelIsOpenOnceAtATimeAndCanBeReopened) {
  HostSide host(0);
  ASSERT_EQ(host.status(), 0);
  QvmanDspHandle dsp = nullptr;
  ASSERT_EQ(qvmanDSPOpen(0, &dsp), 0);
  QvmanChannelHandle second = nullptr;
  // `dsp` is a second handle on board 0 and `host` holds its own, so the busy answer goes by board
  // and name, not by the handle used.
  EXPECT_EQ(qvmanMessageCreate(dsp, "CRunTime", host.event(), 2, &second), QVSIM_E_BUSY);
  // The same name on another board, and another name on this one, are other channels.
  QvmanDspHandle other = nullptr;
  ASSERT_EQ(qvmanDSPOpen(1, &other), 0);
  QvmanChannelHandle elsewhere = nullptr, other_name = nullptr;
  EXPECT_EQ(qvmanMessageCreate(other, "CRunTime", host.event(), 2, &elsewhere), 0);
  EXPECT_EQ(qvmanMessageCreate(dsp, "Other", host.event(), 2, &other_name), 0);
  qvmanMessageDestroy(elsewhere);
  qvmanMessageDestroy(other_name);
  qvmanDSPClose(other);

  // `host` keeps the old value after this. Its destructor passes it to qvmanMessageDestroy once
  // more and ignores the answer.
  ASSERT_EQ(qvmanMessageDestroy(host.channel()), 0);
  EXPECT_EQ(qvmanMessageDestroy(host.channel()), QVSIM_E_INVALID);
  QvmanMessage m{};
  EXPECT_NE(qvmanMessageReceive(host.channel(), &m), 0);
  EXPECT_NE(qvmanMessageSend(host.channel(), &m), 0);
  // The name is free again as soon as the earlier channel is destroyed, although `host` still has
  // its DSP handle open.
  ASSERT_EQ(qvmanMessageCreate(dsp, "CRunTime", host.event(), 2, &second), 0);
  EXPECT_EQ(qvmanMessageDestroy(second), 0);
  qvmanDSPClose(dsp);
}

TEST_F(QvmanApi, EmptyChannelAnswersAtOnceAndSendWithoutProgramFails) {
  HostSide host(0);
  ASSERT_EQ(host.status(), 0);
  QvmanMessage m{};
  // A receive never waits here. A caller that wants to wait does so on the channel's event, as
  // HostSide::receive does.
  EXPECT_EQ(qvmanMessageReceive(host.channel(), &m), QVSIM_E_EMPTY);
  EXPECT_EQ(qvmanMessageReceive(host.channel(), nullptr), QVSIM_E_INVALID);
  EXPECT_EQ(qvmanMessageSend(host.channel(), &m), QVSIM_E_NO_PROGRAM);
  EXPECT_EQ(qvmanMessageSend(host.channel(), nullptr), QVSIM_E_INVALID);
  EXPECT_EQ(qvmanMessageReceive(nullptr, &m), QVSIM_E_INVALID);
}

TEST_F(QvmanApi, ChannelOutlivesTheDspHandleItWasOpenedWith) {
  QvmanDspHandle dsp = nullptr;
  ASSERT_EQ(qvmanDSPOpen(0, &dsp), 0);
  platform::EventHandle event = platform::event_create(false);
  QvmanChannelHandle channel = nullptr;
  ASSERT_EQ(qvmanMessageCreate(dsp, "CRunTime", event, 2, &channel), 0);
  ASSERT_EQ(qvmanDSPClose(dsp), 0);
  QvmanMessage m{};
  // QVSIM_E_EMPTY, and not QVSIM_E_INVALID, shows that the channel is still open after its DSP
  // handle was closed.
  EXPECT_EQ(qvmanMessageReceive(channel, &m), QVSIM_E_EMPTY);
  EXPECT_EQ(qvmanMessageDestroy(channel), 0);
  platform::event_close(event);
}

struct BadConfig {
  const char* name;
  QvsimConfig config;
};

// Starts from a valid configuration of one board and replaces just that board, so a refusal is due
// to the values passed in.
QvsimConfig with_board(QvsimBoardConfig board) {
  QvsimConfig config = make_config(1);
  config.board[0] = board;
  return config;
}

class QvsimConfigure : public SimTest, public ::testing::WithParamInterface<BadConfig> {};

TEST_P(QvsimConfigure, InvalidConfigurationIsRefusedAndTheOldOneKept) {
  EXPECT_EQ(qvsim_configure(&GetParam().config), QVSIM_E_CONFIG);
  // Four is the count from SetUp. A refused configuration that had been applied all the same would
  // show its own count, which is 1 for the with_board cases.
  EXPECT_EQ(qvmanDSPGetNum(), 4);
}

// Each case breaks one rule. For past_4GiB, 0xFF001000 + 0x01000000 is 0x100001000, 4096 bytes
// beyond the limit. 5000 is not a multiple of 4096. The size above 1 GiB is such a multiple and
// its window ends at 0x50001000, so nothing but the size can be the reason.
INSTANTIATE_TEST_SUITE_P(
    Bad, QvsimConfigure,
    ::testing::Values(BadConfig{"address_zero", with_board({0, 1u << 20, QVSIM_LITTLE_ENDIAN})},
                      BadConfig{"address_unaligned", with_board({0x80000010u, 1u << 20, QVSIM_LITTLE_ENDIAN})},
                      BadConfig{"past_4GiB", with_board({0xFF001000u, 16u << 20, QVSIM_LITTLE_ENDIAN})},
                      BadConfig{"size_zero", with_board({0x80000000u, 0, QVSIM_LITTLE_ENDIAN})},
                      BadConfig{"size_unaligned", with_board({0x80000000u, 5000, QVSIM_LITTLE_ENDIAN})},
                      BadConfig{"size_above_1GiB", with_board({0x10000000u, (1u << 30) + 4096, QVSIM_LITTLE_ENDIAN})},
                      BadConfig{"byte_order", with_board({0x80000000u, 1u << 20, 2})},
                      BadConfig{"too_many_boards", make_config(QVSIM_MAX_BOARDS + 1)},
                      BadConfig{"negative_count", make_config(-1)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QvmanApi, ConfigureWaitsUntilNoHandleIsOpen) {
  QvsimConfig two = make_config(2);
  QvmanDspHandle dsp = nullptr;
  ASSERT_EQ(qvmanDSPOpen(0, &dsp), 0);
  EXPECT_EQ(qvsim_configure(&two), QVSIM_E_BUSY);
  qvmanDSPClose(dsp);
  {
    HostSide host(0);
    ASSERT_EQ(host.status(), 0);
    // HostSide holds a DSP handle and a channel. Its destructor closes both at the end of this
    // block, which is what lets the next configure succeed.
    EXPECT_EQ(qvsim_configure(&two), QVSIM_E_BUSY);
  }
  EXPECT_EQ(qvsim_configure(&two), QVSIM_OK);
  EXPECT_EQ(qvmanDSPGetNum(), 2);
}

// Each case sets some QVSIM_* variables and expects a board set-up or a refusal.
struct EnvCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> variables;
  bool valid;
  int boards;
  // Compared for valid cases only; a refused case returns before it is used and leaves it empty.
  QvsimBoardConfig board1;
};

class QvsimEnvironment : public SimTest, public ::testing::WithParamInterface<EnvCase> {
 protected:
  void TearDown() override {
    // Runs also when the test returned early or failed. A variable left behind would change later
    // cases, above all "defaults", which sets none and relies on a clean environment.
    for (const auto& v : GetParam().variables) testenv::unset(v.first);
    SimTest::TearDown();
  }
};

TEST_P(QvsimEnvironment, VariablesShapeTheBoards) {
  for (const auto& v : GetParam().variables) testenv::set(v.first, v.second);
  QvsimConfig config;
  char message[200] = "";
  int32_t status = qvsim_config_from_environment(&config, message, sizeof message);
  if (!GetParam().valid) {
    EXPECT_EQ(status, QVSIM_E_CONFIG);
    EXPECT_NE(std::string(message), "");
    // Used as it stands, such an environment gives no boards rather than wrong ones.
    qvsim_reset();
    EXPECT_EQ(qvmanDSPGetNum(), 0);
    return;
  }
  ASSERT_EQ(status, QVSIM_OK) << message;
  EXPECT_EQ(config.board_count, GetParam().boards);
  // Board 1 is compared because the per_board case overrides that board alone.
  EXPECT_EQ(config.board[1].dsp_address, GetParam().board1.dsp_address);
  EXPECT_EQ(config.board[1].memory_size, GetParam().board1.memory_size);
  EXPECT_EQ(config.board[1].byte_order, GetParam().board1.byte_order);
  // The simulator itself reads the same variables when it is first used.
  qvsim_reset();
  // The reset before this call dropped the four boards set by SetUp. Without it the all_set case
  // would still answer 4 and not 40.
  EXPECT_EQ(qvmanDSPGetNum(), GetParam().boards);
  QvsimBoardConfig seen;
  ASSERT_EQ(qvsim_board_config(1, &seen), QVSIM_OK);
  EXPECT_EQ(seen.dsp_address, GetParam().board1.dsp_address);
  EXPECT_EQ(seen.byte_order, GetParam().board1.byte_order);
}

constexpr uint32_t kMiB = 1u << 20;

// In per_board the variables naming board 1 win over the general byte order, and plain decimal is
// read too: 65536 is 64 KiB and 4096 is 0x1000. In window_past_4GiB the default 16 MiB from
// 0xFF001000 end 4096 bytes too far. The last case shows that one bad board, here board 2, is
// enough to refuse the whole environment.
INSTANTIATE_TEST_SUITE_P(
    Cases, QvsimEnvironment,
    ::testing::Values(
        EnvCase{"defaults", {}, true, 4, {0x80000000u, 16 * kMiB, QVSIM_LITTLE_ENDIAN}},
        EnvCase{"all_set",
                {{"QVSIM_BOARDS", "40"}, {"QVSIM_MEMORY", "1M"}, {"QVSIM_DSP_ADDRESS", "0x10000000"},
                 {"QVSIM_BYTE_ORDER", "big"}},
                true, 40, {0x10000000u, kMiB, QVSIM_BIG_ENDIAN}},
        EnvCase{"window_to_4GiB", {{"QVSIM_DSP_ADDRESS", "0xFF000000"}}, true, 4, {0xFF000000u, 16 * kMiB, 0}},
        EnvCase{"per_board",
                {{"QVSIM_BYTE_ORDER", "big"}, {"QVSIM_BOARD1_BYTE_ORDER", "little"},
                 {"QVSIM_BOARD1_MEMORY", "65536"}, {"QVSIM_BOARD1_DSP_ADDRESS", "4096"}},
                true, 4, {0x1000u, 64 * 1024, QVSIM_LITTLE_ENDIAN}},
        EnvCase{"bad_count", {{"QVSIM_BOARDS", "65"}}, false, 0, {}},
        EnvCase{"count_not_a_number", {{"QVSIM_BOARDS", "four"}}, false, 0, {}},
        EnvCase{"bad_order", {{"QVSIM_BYTE_ORDER", "middle"}}, false, 0, {}},
        EnvCase{"bad_memory_suffix", {{"QVSIM_MEMORY", "16X"}}, false, 0, {}},
        EnvCase{"window_past_4GiB", {{"QVSIM_DSP_ADDRESS", "0xFF001000"}}, false, 0, {}},
        EnvCase{"address_zero", {{"QVSIM_BOARD2_DSP_ADDRESS", "0"}}, false, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- injected failures ----

struct OpenFault {
  const char* name;
  int32_t fault;
};

class QvmanFault : public SimTest, public ::testing::WithParamInterface<OpenFault> {
 protected:
  // The call that the fault makes fail, on board `board`.
  int32_t attempt(int board) {
    QvmanDspHandle dsp = nullptr;
    if (GetParam().fault == QVSIM_FAULT_DSP_OPEN) {
      int32_t status = qvmanDSPOpen(board, &dsp);
      // Whatever succeeds in this method is closed again before it returns, so repeated attempts
      // start from the same state.
      if (status == 0) qvmanDSPClose(dsp);
      return status;
    }
    // An open that fails here is not the call under test, so it is reported as -1 and not with its
    // own status.
    if (qvmanDSPOpen(board, &dsp) != 0) return -1;
    int32_t status = 0;
    if (GetParam().fault == QVSIM_FAULT_DSP_GET_INFO) {
      QvmanDspInfo info;
      status = qvmanDSPGetInfo(dsp, &info);
    } else {
      platform::EventHandle event = platform::event_create(false);
      QvmanChannelHandle channel = nullptr;
      status = qvmanMessageCreate(dsp, "CRunTime", event, 2, &channel);
      if (status == 0) qvmanMessageDestroy(channel);
      platform::event_close(event);
    }
    qvmanDSPClose(dsp);
    return status;
  }
};

TEST_P(QvmanFault, CountedFailuresThenSuccess) {
  ASSERT_EQ(qvsim_fault_set(0, GetParam().fault, 2), QVSIM_OK);
  // This call must not use up the count either: both failures are still due on board 0 afterwards.
  EXPECT_EQ(attempt(1), 0);  // another board is not affected
  EXPECT_EQ(attempt(0), QVSIM_E_INJECTED);
  EXPECT_EQ(attempt(0), QVSIM_E_INJECTED);
  EXPECT_EQ(attempt(0), 0);
}

TEST_P(QvmanFault, EveryCallFailsUntilCleared) {
  // Board -1 stands for all boards and count -1 for no limit. The loop below tries boards 0, 1 and
  // 0 to see both.
  ASSERT_EQ(qvsim_fault_set(-1, GetParam().fault, -1), QVSIM_OK);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(attempt(i % 2), QVSIM_E_INJECTED);
  qvsim_fault_clear();
  EXPECT_EQ(attempt(0), 0);
  ASSERT_EQ(qvsim_fault_set(-1, GetParam().fault, -1), QVSIM_OK);
  // A count of 0 takes the setting back, as an alternative to qvsim_fault_clear.
  ASSERT_EQ(qvsim_fault_set(-1, GetParam().fault, 0), QVSIM_OK);
  EXPECT_EQ(attempt(1), 0);
}

INSTANTIATE_TEST_SUITE_P(Calls, QvmanFault,
                         ::testing::Values(OpenFault{"open", QVSIM_FAULT_DSP_OPEN},
                                           OpenFault{"get_info", QVSIM_FAULT_DSP_GET_INFO},
                                           OpenFault{"message_create", QVSIM_FAULT_MESSAGE_CREATE}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QvmanApi, FaultSettingsAreChecked) {
  EXPECT_EQ(qvsim_fault_set(0, -1, 1), QVSIM_E_INVALID);
  EXPECT_EQ(qvsim_fault_set(0, QVSIM_FAULT_COUNT, 1), QVSIM_E_INVALID);
  // -1 has a meaning of its own as count and as board, so -2 is the first value below the accepted
  // range for both.
  EXPECT_EQ(qvsim_fault_set(0, QVSIM_FAULT_DSP_OPEN, -2), QVSIM_E_INVALID);
  EXPECT_EQ(qvsim_fault_set(-2, QVSIM_FAULT_DSP_OPEN, 1), QVSIM_E_INVALID);
  EXPECT_EQ(qvsim_fault_set(QVSIM_MAX_BOARDS, QVSIM_FAULT_DSP_OPEN, 1), QVSIM_E_INVALID);
  // This fault needs a definite board and a definite count: the -1 that the open fault accepts in
  // either place is refused here.
  EXPECT_EQ(qvsim_fault_set(-1, QVSIM_FAULT_KILL_ON_REQUEST, 1), QVSIM_E_INVALID);
  EXPECT_EQ(qvsim_fault_set(0, QVSIM_FAULT_KILL_ON_REQUEST, -1), QVSIM_E_INVALID);
}

TEST_F(QvmanApi, ResetForgetsHandlesAndFaults) {
  HostSide host(0);
  ASSERT_EQ(host.status(), 0);
  // Set for every board without limit, so the open after the reset can succeed only if the reset
  // removed it.
  ASSERT_EQ(qvsim_fault_set(-1, QVSIM_FAULT_DSP_OPEN, -1), QVSIM_OK);
  qvsim_reset();
  QvmanMessage m{};
  // `host` still holds its old handle values; after the reset they are unknown to the simulator,
  // and this also holds for the closes in its destructor.
  EXPECT_EQ(qvmanMessageReceive(host.channel(), &m), QVSIM_E_INVALID);
  QvmanDspHandle dsp = nullptr;
  EXPECT_EQ(qvmanDSPOpen(0, &dsp), 0);
  qvmanDSPClose(dsp);
}

}  // namespace
