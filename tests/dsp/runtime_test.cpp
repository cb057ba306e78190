// DSP programs built on the runtime, run as threads and as child processes on
// boards of either byte order, served by the test host through qvman.h.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board_run.h"
#include "dsp/qvdsp_host.h"
#include "test_host.h"
#include "tests/common/portable.h"

namespace {

using dsptest::Case;
using dsptest::HostOptions;
using dsptest::Mode;
using dsptest::TestHost;

constexpr int kLongMs = 15000;
// Opcodes by which the tests ask the host how many requests of a kind it has served.
constexpr std::uint32_t kExit = 18, kArgSize = 16, kArgCopy = 17, kOpen = 0, kWrite = 5;

// Start events of tests that run side by side must not meet.
const bool kEventNamespaceSet = [] {
  // The process number keeps the names of different test processes apart. This runs before main,
  // so the name is in place before any program starts.
  std::string ns = "qvdsptest" + std::to_string(testenv::pid());
  return testenv::set("QV_EVENT_NAMESPACE", ns.c_str());
}();

class Runtime : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    qvsim_reset();
    QvsimConfig config{};
    config.board_count = 3;
    // The window of board 2 ends at the top of the DSP address space.
    config.board[0] = QvsimBoardConfig{0x80000000u, 1u << 20, QVSIM_LITTLE_ENDIAN};
    config.board[1] = QvsimBoardConfig{0x80000000u, 1u << 20, QVSIM_BIG_ENDIAN};
    config.board[2] = QvsimBoardConfig{0xFFF00000u, 1u << 20, GetParam().order};
    ASSERT_EQ(qvsim_configure(&config), QVSIM_OK);
    board_ = GetParam().order == QVSIM_BIG_ENDIAN ? 1 : 0;
    // Each test process works in its own directory, so TearDown cannot delete the files of another
    // one.
    dir_ = std::filesystem::temp_directory_path() / ("qvdsp-test-" + std::to_string(testenv::pid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    qvsim_reset();
    std::filesystem::remove_all(dir_);
  }

  HostOptions host_options(std::vector<std::string> args) {
    HostOptions options;
    options.board = board_;
    options.args = std::move(args);
    return options;
  }

  // Starts the program without serving or awaiting it, for the tests that hold or kill it; run
  // does the whole cycle.
  int32_t start(const std::string& program, int32_t hold = QVSIM_HOLD_NONE) {
    return dsptest::start_program(GetParam().mode, board_, program, DSP_TEST_PROGRAMS_PATH, hold);
  }

  // Runs `program` with the host serving it; returns the host's exit code.
  std::optional<int32_t> run(TestHost& host, const std::string& program) {
    return dsptest::run_program(host, GetParam().mode, board_, program, DSP_TEST_PROGRAMS_PATH);
  }

  // host_options and start read this when they are called, so a test that wants another board has
  // to set it first.
  int board_ = 0;
  std::filesystem::path dir_;
};

TEST_P(Runtime, ArgumentsComeFromTheHostAndStandardStreamsWork) {
  // An argument with a space, one with a two-byte UTF-8 character and an empty one must all arrive
  // whole. In process mode the child's own command line holds just the program's name, so these
  // can come only from the host.
  TestHost host(host_options({"hello", "a b", "\xc3\xbc", ""}));
  EXPECT_EQ(run(host, "hello"), 4);
  EXPECT_EQ(host.out(), "argc=4\nargv[0]=hello\nargv[1]=a b\nargv[2]=\xc3\xbc\nargv[3]=\n");
  EXPECT_EQ(host.err(), "to stderr\n");
  EXPECT_EQ(host.served(kArgSize), 1);
  EXPECT_EQ(host.served(kArgCopy), 1);
  // The program opens nothing itself; these are the runtime's opens of the three standard streams.
  EXPECT_EQ(host.served(kOpen), 3);
  EXPECT_EQ(host.served(kExit), 1);
}

TEST_P(Runtime, NoArgumentsMeansNoCopy) {
  TestHost host(host_options({}));
  EXPECT_EQ(run(host, "hello"), 0);
  EXPECT_EQ(host.out(), "argc=0\n");
  EXPECT_EQ(host.served(kArgCopy), 0);
}

TEST_P(Runtime, HostThatOverstatesTheArgumentSizeIsNotReadPast) {
  HostOptions options = host_options({"hello", "x"});
  options.extra_arg_bytes = 64;
  TestHost host(options);
  EXPECT_EQ(run(host, "hello"), 2);
  EXPECT_EQ(host.out(), "argc=2\nargv[0]=hello\nargv[1]=x\n");
}

// 300 does not fit in 8 bits. The host gets it whole in the exit request, while a Linux child's
// status keeps 300 & 0xFF = 44, which run_program allows for.
TEST_P(Runtime, ExitCodeReachesHostAndSimulator) {
  TestHost host(host_options({"exit_code", "300"}));
  EXPECT_EQ(run(host, "exit_code"), 300);
}

TEST_P(Runtime, FilesOnTheHost) {
  TestHost host(host_options({"files", dir_.string()}));
  // The code is the number of the failed step, and the program's standard error names the
  // condition.
  EXPECT_EQ(run(host, "files"), 0) << host.err();
  EXPECT_EQ(host.out(), "files ok\n");
  // Read directly from the disk, so the check does not rely on the hostcalls under test.
  std::ifstream written(dir_ / "file.txt");
  std::stringstream content;
  content << written.rdbuf();
  EXPECT_EQ(content.str(), "hello file\n");
}

TEST_P(Runtime, ErrorsReachTheProgramAsDspNumbers) {
  TestHost host(host_options({"errors"}));
  EXPECT_EQ(run(host, "errors"), 0) << host.err();
  EXPECT_EQ(host.out(), "errors ok\n");
}

TEST_P(Runtime, ThreadsOfOneProgramHaveRequestsInFlightTogether) {
  constexpr int kThreads = 6, kLines = 30;
  TestHost host(host_options({"threads", std::to_string(kThreads), std::to_string(kLines)}));
  EXPECT_EQ(run(host, "threads"), 0);
  std::vector<std::string> lines;
  std::stringstream out(host.out());
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  std::vector<std::string> expected;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kLines; ++i) {
      char text[32];
      std::snprintf(text, sizeof text, "t%02d line %03d", t, i);
      expected.push_back(text);
    }
  // The threads' lines may come in any order. Sorting is enough to compare them, since the padded
  // numbers make the expected list sorted already; a line torn by another thread would not match.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, expected);
  // One write request for each line, 6 * 30 = 180; a line split over two requests would raise the
  // count.
  EXPECT_EQ(host.served(kWrite), kThreads * kLines);
}

TEST_P(Runtime, StandardInputInSmallReads) {
  HostOptions options = host_options({"shout"});
  options.stdin_text = "hello\nworld\n";
  TestHost host(options);
  // Twelve bytes with both newlines, which takes at least three reads through the program's 5-byte
  // buffer.
  EXPECT_EQ(run(host, "shout"), 12);
  EXPECT_EQ(host.out(), "HELLO\nWORLD\n");
}

TEST_P(Runtime, BoardMemoryAllocator) {
  TestHost host(host_options({"alloc", GetParam().order == QVSIM_BIG_ENDIAN ? "big" : "little"}));
  EXPECT_EQ(run(host, "alloc"), 0) << host.err();
}

TEST_P(Runtime, LargeTransfersFromInsideAndOutsideBoardMemory) {
  std::filesystem::path file = dir_ / "big.bin";
  TestHost host(host_options({"bigio", file.string()}));
  EXPECT_EQ(run(host, "bigio"), 0) << host.err();
  // 200000 bytes written from ordinary memory, then 100000 from board memory.
  EXPECT_EQ(std::filesystem::file_size(file), 300000u);
}

// Board 2 starts at 0xFFF00000 and is 0x100000 long, so its end is 2^32, which wraps to 0 in 32
// bits. Range checks that compare with the end must still accept addresses in the window.
TEST_P(Runtime, WindowEndingAtTheTopOfTheAddressSpace) {
  board_ = 2;
  TestHost host(host_options({"hello", "top"}));
  EXPECT_EQ(run(host, "hello"), 2);
  EXPECT_EQ(host.out(), "argc=2\nargv[0]=hello\nargv[1]=top\n");
}

TEST_P(Runtime, ReplyWithoutFinalStateIsAnIoError) {
  HostOptions options = host_options({"broken_host"});
  // Only the write is left without a final state, so the program can still send its exit code
  // afterwards.
  options.leave_in_service = static_cast<int32_t>(kWrite);
  TestHost host(options);
  EXPECT_EQ(run(host, "broken_host"), 0);
}

TEST_P(Runtime, HeldUntilTheSessionSignalsTheStartEvent) {
  ASSERT_TRUE(kEventNamespaceSet);
  // The program starts before there is a host and must make no request until the event is
  // signalled, so the host can be set up in between.
  ASSERT_EQ(start("hello", QVSIM_HOLD_UNTIL_START_EVENT), QVSIM_OK);
  TestHost host(host_options({"hello", "held"}));
  ASSERT_EQ(host.status(), 0);
  std::string name = "QVCRTStartEvent" + std::to_string(board_);
  // This signals an event that already exists, so the held start must have made it under this
  // board's name.
  ASSERT_TRUE(platform::named_event_signal_existing(name.c_str()));
  EXPECT_EQ(host.wait_exit(kLongMs), 2);
  EXPECT_EQ(host.out(), "argc=2\nargv[0]=hello\nargv[1]=held\n");
  EXPECT_EQ(qvsim_wait(board_, kLongMs, nullptr), QVSIM_OK);
}

TEST_P(Runtime, ProgramKilledBeforeItRunsEndsWithoutHostcalls) {
  TestHost host(host_options({"hello"}));
  ASSERT_EQ(start("hello", QVSIM_HOLD_UNTIL_GO), QVSIM_OK);
  ASSERT_EQ(qvsim_kill(board_), QVSIM_OK);
  QvsimEnd end{};
  ASSERT_EQ(qvsim_wait(board_, kLongMs, &end), QVSIM_OK);
  EXPECT_EQ(end.how, QVSIM_END_KILLED);
  // Only a thread run returns the runtime's own code; a killed process does not get to choose its
  // exit code.
  if (GetParam().mode == Mode::thread) {
    EXPECT_EQ(end.exit_code, QVDSP_EXIT_NO_HOST);
  }
  EXPECT_EQ(host.served(kArgSize), 0);
}

TEST_P(Runtime, ProgramWhoseLinkIsCutMidwayEndsInsteadOfHanging) {
  // No host serves board 0's channel: the program's first hostcall waits until
  // the kill cuts it off.
  ASSERT_EQ(start("hello"), QVSIM_OK);
  // The timeout shows that the program is still waiting, so the kill below meets it in the middle
  // of its hostcall.
  ASSERT_EQ(qvsim_wait(board_, 100, nullptr), QVSIM_E_TIMEOUT);
  ASSERT_EQ(qvsim_kill(board_), QVSIM_OK);
  QvsimEnd end{};
  // The time limit turns a program that hangs into a failed test.
  ASSERT_EQ(qvsim_wait(board_, kLongMs, &end), QVSIM_OK);
  EXPECT_EQ(end.how, QVSIM_END_KILLED);
}

INSTANTIATE_TEST_SUITE_P(Modes, Runtime,
                         ::testing::Values(Case{Mode::thread, QVSIM_LITTLE_ENDIAN}, Case{Mode::thread, QVSIM_BIG_ENDIAN},
                                           Case{Mode::process, QVSIM_LITTLE_ENDIAN},
                                           Case{Mode::process, QVSIM_BIG_ENDIAN}),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so the slash that PrintTo writes would not do.
                           return std::string(info.param.mode == Mode::thread ? "thread_" : "process_") +
                                  (info.param.order == QVSIM_BIG_ENDIAN ? "big" : "little");
                         });

// No fixture and no program: the test's own thread belongs to no board, so each call has to fail
// cleanly instead of waiting for a host.
TEST(RuntimeOutsideAProgram, CallsFailWithoutABoard) {
  EXPECT_EQ(qv_write(1, "x", 1), -1);
  EXPECT_EQ(qv_errno, QV_ENXIO);
  EXPECT_EQ(qv_malloc(16), nullptr);
  QvHostcall call{};
  // -1 here means that no exchange took place, unlike a request the host refuses, for which the
  // call returns 0.
  EXPECT_EQ(qv_hostcall(&call), -1);
  EXPECT_EQ(qv_printf("x"), -1);
  EXPECT_EQ(qvdsp_start_thread(0, "no such program", nullptr), QVSIM_E_INVALID);
  // Programs linked into the executable can be found by name without a board or a start.
  EXPECT_NE(qvdsp_find_program("hello"), nullptr);
}

}  // namespace
