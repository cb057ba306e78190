// DSP programs that call the file-system, environment and process services,
// run as threads on a simulated board of either byte order and served by the
// real message server and request service (hostcomm, rpcserv). The host I/O
// callbacks are a small stand-in: console output is captured, files go to the
// platform's descriptor operations.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dsp/qvdsp_host.h"
#include "hostcomm/hostcomm.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/qvman.h"
#include "rpcserv/callbacks.h"
#include "sim/qvsim.h"
#include "tests/common/portable.h"

namespace {

// Each test brings up one simulated board, starts the server for it and runs a named DSP program
// as node 0, then judges the program by its exit code, its console text and what it left on the
// host. SetUp configures the simulator before QV1IF_init and starts serving last. The run helper
// registers the node before it starts the thread, so the arguments and console handles are in
// place for the program's first request. Callbacks and test bodies meet in one Console, reached
// through gConsole. TearDown stops the server before it closes the DSP and resets the simulator.
constexpr int kBoard = 0;
constexpr int kNode = 0;
constexpr int kLongMs = 15000;

// Packs node, stream kind and a fixed filler into one word: node 0 with kind 1 gives 0x015A5A5A,
// with kind 2 0x025A5A5A. Values this large stay clear of the small descriptor numbers that opened
// files get, which lets write_func tell the two apart by comparing whole handles.
constexpr std::uint32_t console_handle(int node, int kind) {
  return (static_cast<std::uint32_t>(node) << 27) | (static_cast<std::uint32_t>(kind) << 24) | 0x5A5A5Au;
}
constexpr std::uint32_t kStdout = console_handle(kNode, 1);
constexpr std::uint32_t kStderr = console_handle(kNode, 2);

// What the program wrote to its console and how it exited.
struct Console {
  std::mutex mutex;
  std::condition_variable exited;
  std::string out, err;                  // guarded by mutex
  std::optional<std::int32_t> code;      // guarded by mutex
  std::vector<std::int32_t> exit_nodes;  // guarded by mutex
};
// The callbacks are plain functions without a context argument, so a global is their way to the
// running test's Console.
Console* gConsole = nullptr;  // set before the servers start, cleared after they stop

std::int32_t write_func(std::uint32_t handle, const void* buffer, std::uint32_t count) {
  if (handle != kStdout && handle != kStderr) {
    return platform::file_write(static_cast<std::int32_t>(handle), buffer, count);
  }
  // The test body reads the same strings through out and err, so the append needs the lock. The
  // text is taken by count and needs no terminating zero.
  std::lock_guard<std::mutex> lock(gConsole->mutex);
  (handle == kStdout ? gConsole->out : gConsole->err).append(static_cast<const char*>(buffer), count);
  return static_cast<std::int32_t>(count);
}
std::int32_t open_func(const char* path, std::int32_t flags, std::int32_t mode) {
  return platform::file_open(path, flags, mode);
}
std::int32_t close_func(std::uint32_t handle) { return platform::file_close(static_cast<std::int32_t>(handle)); }
std::int32_t stat_func(const char* path, platform::HostStat* stat) { return platform::file_stat(path, stat); }
std::int32_t exit_code_func(std::int32_t node, std::int32_t code) {
  std::lock_guard<std::mutex> lock(gConsole->mutex);
  // Every report is appended, while code keeps just the latest one; the list is what lets a test
  // detect a second report.
  gConsole->exit_nodes.push_back(node);
  gConsole->code = code;
  gConsole->exited.notify_all();
  return 0;
}

CrtCallbacks test_callbacks() {
  CrtCallbacks callbacks;
  callbacks.OpenFunc = open_func;
  callbacks.CloseFunc = close_func;
  callbacks.WriteFunc = write_func;
  callbacks.StatFunc = stat_func;
  callbacks.ExitCodeFunc = exit_code_func;
  return callbacks;
}

class FsDspTest : public ::testing::TestWithParam<std::int32_t> {
 protected:
  Console console;
  std::filesystem::path dir;
  QvmanDspHandle dsp = nullptr;
  bool served = false;

  void SetUp() override {
    qvsim_reset();
    QvsimConfig config{};
    config.board_count = 1;
    config.board[kBoard] = QvsimBoardConfig{0x80000000u, 1u << 20, GetParam()};
    ASSERT_EQ(qvsim_configure(&config), QVSIM_OK);
    // The process id keeps test processes that run at the same time apart. Tests within one
    // process reuse the name, hence the removal of leftovers before the directory is created.
    dir = std::filesystem::temp_directory_path() / ("fs-dsp-test-" + std::to_string(testenv::pid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    testenv::set("QV_FS_DSP_HOST", "from host");
    gConsole = &console;
    // 1: the boards use the host's (little-endian) order.
    ASSERT_EQ(QV1IF_init(test_callbacks(), GetParam() == QVSIM_LITTLE_ENDIAN ? 1 : 0), 1);
    // Set between the two assertions on purpose: a failed ASSERT leaves SetUp but TearDown still
    // runs, and a layer that was initialised has to be terminated even when serving did not start.
    served = true;
    ASSERT_EQ(QV1IF_start_serving(), 1);
  }
  void TearDown() override {
    if (served) {
      QV1IF_remove_node_info(kNode);
      QV1IF_term();
    }
    if (dsp != nullptr) qvmanDSPClose(dsp);
    qvsim_reset();
    gConsole = nullptr;
    std::filesystem::remove_all(dir);
    // The environment belongs to the host process and outlives the fixture, so a variable left
    // here would be visible to the next test and to the run in the other byte order.
    for (const char* name : {"QV_FS_DSP_HOST", "QV_FS_DSP_SET", "QV_FS_DSP_LONG", "FSOPS_GREETING"}) {
      testenv::unset(name);
    }
  }

  // Registers the node with `args` and runs `program` on the board; the exit
  // code the host was told, if any.
  std::optional<std::int32_t> run(const char* program, std::vector<const char*> args) {
    EXPECT_EQ(qvmanDSPOpen(kBoard, &dsp), 0);
    QvmanDspInfo info{};
    EXPECT_EQ(qvmanDSPGetInfo(dsp, &info), 0);
    // The memory range is passed as start and start plus size. The argument count includes the
    // program name: {"fs_calls", work} gives the argc of 2 that the program checks first.
    EXPECT_EQ(QV1IF_add_node_info(kNode, static_cast<std::int32_t>(args.size()), args.data(), console_handle(kNode, 0),
                                  kStdout, kStderr, info.host_address, info.dsp_address, info.dsp_address + info.size,
                                  kBoard),
              1);
    EXPECT_EQ(qvdsp_start_thread(kBoard, program, nullptr), QVSIM_OK);
    std::optional<std::int32_t> code;
    {
      std::unique_lock<std::mutex> lock(console.mutex);
      // The predicate covers a program that reported its exit before this wait began, whose
      // notification would otherwise be missed. After 15 seconds without a report the result stays
      // empty, and comparing it with a number fails the test.
      console.exited.wait_for(lock, std::chrono::milliseconds(kLongMs), [&] { return console.code.has_value(); });
      code = console.code;
    }
    QvsimEnd end{};
    // The host is told the code before the thread has necessarily ended, so the simulator is
    // waited for as well and both exit codes are compared.
    EXPECT_EQ(qvsim_wait(kBoard, kLongMs, &end), QVSIM_OK);
    EXPECT_EQ(end.how, QVSIM_END_EXIT);
    if (code) {
      EXPECT_EQ(end.exit_code, *code);
    }
    return code;
  }
  std::string err() {
    std::lock_guard<std::mutex> lock(console.mutex);
    return console.err;
  }
  std::string out() {
    std::lock_guard<std::mutex> lock(console.mutex);
    return console.out;
  }
};

TEST_P(FsDspTest, EveryCallIsServed) {
  const std::string work = dir.string();
  EXPECT_EQ(run("fs_calls", {"fs_calls", work.c_str()}), 0) << err();
  EXPECT_EQ(err(), "");
  // The program's putenv changed the host process's environment.
  EXPECT_EQ(platform::env_get("QV_FS_DSP_SET"), "from dsp");
  EXPECT_FALSE(std::filesystem::exists(dir / "moved"));
}

TEST_P(FsDspTest, ExitFromBelowMainReportsItsCodeOnce) {
  EXPECT_EQ(run("exit_early", {"exit_early", "3"}), 3);
  // Taken after run has returned, because run locks the same non-recursive mutex itself.
  std::lock_guard<std::mutex> lock(console.mutex);
  EXPECT_EQ(console.exit_nodes, std::vector<std::int32_t>{kNode});
}

TEST_P(FsDspTest, FsopsExampleInAGivenDirectory) {
  const std::string work = dir.string();
  EXPECT_EQ(run("fsops", {"fsops", work.c_str()}), 0) << err();
  const std::string text = out();
  EXPECT_NE(text.find("made directory " + work + "/fsops.d\n"), std::string::npos) << text;
  EXPECT_NE(text.find("a second mkdir says: file exists\n"), std::string::npos) << text;
  EXPECT_NE(text.find("set FSOPS_GREETING, read back: hello from the DSP\n"), std::string::npos) << text;
  EXPECT_NE(text.find("fsops: all done\n"), std::string::npos) << text;
  EXPECT_FALSE(std::filesystem::exists(dir / "fsops.d"));
}

TEST_P(FsDspTest, FsopsExampleInATemporaryDirectory) {
  EXPECT_EQ(run("fsops", {"fsops"}), 0) << err();
  const std::string text = out();
  const std::string marker = "working in a new directory ";
  const std::size_t at = text.find(marker);
  ASSERT_NE(at, std::string::npos) << text;
  // The path runs from the end of the marker to the end of its line. With the 27-character marker
  // at 0 and the newline at 36, the length is 36 - 0 - 27 = 9.
  const std::string made = text.substr(at + marker.size(), text.find('\n', at) - at - marker.size());
  // Searching backwards from position 0 can match just at the start, which makes this a prefix
  // test.
  EXPECT_EQ(made.rfind("/tmp/qv", 0), 0u) << made;
  EXPECT_FALSE(std::filesystem::exists(made));  // removed again
}

// Runs each test once per byte order; the lambda turns the parameter into a readable suffix of the
// test name.
INSTANTIATE_TEST_SUITE_P(Boards, FsDspTest, ::testing::Values(QVSIM_LITTLE_ENDIAN, QVSIM_BIG_ENDIAN),
                         [](const ::testing::TestParamInfo<std::int32_t>& info) {
                           return std::string(info.param == QVSIM_LITTLE_ENDIAN ? "LittleEndian" : "BigEndian");
                         });

}  // namespace
