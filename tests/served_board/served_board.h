// A fixture for DSP programs run as threads on one simulated board of either
// byte order (the test's parameter) and served by the real message server and
// request service (hostcomm, rpcserv). The console callbacks capture what the
// program writes to its standard streams and the exit code it reports.
#ifndef TESTS_SERVED_BOARD_SERVED_BOARD_H
#define TESTS_SERVED_BOARD_SERVED_BOARD_H

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dsp/qvdsp_host.h"
#include "hostcomm/hostcomm.h"
#include "platform/qvman.h"
#include "rpcserv/callbacks.h"
#include "sim/qvsim.h"

namespace served {

inline constexpr int kBoard = 0;
inline constexpr int kNode = 0;
inline constexpr int kLongMs = 20000;

constexpr std::uint32_t console_handle(int kind) {
  return (static_cast<std::uint32_t>(kNode) << 27) | (static_cast<std::uint32_t>(kind) << 24) |
         0x5A5A5Au;
}
inline constexpr std::uint32_t kStdout = console_handle(1);
inline constexpr std::uint32_t kStderr = console_handle(2);

// What the program wrote to its console and how it exited.
struct Console {
  std::mutex mutex;
  std::condition_variable exited;
  std::string out, err;                  // guarded by mutex
  std::optional<std::int32_t> code;      // guarded by mutex
  std::vector<std::int32_t> exit_nodes;  // guarded by mutex
};
// Set before the servers start, cleared after they stop.
inline Console* gConsole = nullptr;

// WriteFunc for the two console handles; false for any other handle.
inline bool write_console(std::uint32_t handle, const void* buffer, std::uint32_t count) {
  if (handle != kStdout && handle != kStderr) return false;
  std::lock_guard<std::mutex> lock(gConsole->mutex);
  (handle == kStdout ? gConsole->out : gConsole->err)
      .append(static_cast<const char*>(buffer), count);
  return true;
}

inline std::int32_t exit_code_func(std::int32_t node, std::int32_t code) {
  std::lock_guard<std::mutex> lock(gConsole->mutex);
  gConsole->exit_nodes.push_back(node);
  gConsole->code = code;
  gConsole->exited.notify_all();
  return 0;
}

class ServedBoardTest : public ::testing::TestWithParam<std::int32_t> {
 protected:
  // The host I/O callbacks the servers are given.
  virtual CrtCallbacks callbacks() = 0;

  void SetUp() override {
    qvsim_reset();
    QvsimConfig config{};
    config.board_count = 1;
    config.board[kBoard] = QvsimBoardConfig{0x80000000u, 1u << 20, GetParam()};
    ASSERT_EQ(qvsim_configure(&config), QVSIM_OK);
    gConsole = &console;
    // 1: the boards use the host's (little-endian) order.
    ASSERT_EQ(QV1IF_init(callbacks(), GetParam() == QVSIM_LITTLE_ENDIAN ? 1 : 0), 1);
    served_ = true;
    ASSERT_EQ(QV1IF_start_serving(), 1);
  }
  void TearDown() override {
    if (served_) {
      QV1IF_remove_node_info(kNode);
      QV1IF_term();
    }
    if (dsp_ != nullptr) qvmanDSPClose(dsp_);
    qvsim_reset();
    gConsole = nullptr;
  }

  // Registers the node with `args` and runs `program` on the board; the exit
  // code the host was told, if any.
  std::optional<std::int32_t> run(const char* program, std::vector<const char*> args) {
    EXPECT_EQ(qvmanDSPOpen(kBoard, &dsp_), 0);
    QvmanDspInfo info{};
    EXPECT_EQ(qvmanDSPGetInfo(dsp_, &info), 0);
    EXPECT_EQ(QV1IF_add_node_info(kNode, static_cast<std::int32_t>(args.size()), args.data(),
                                  console_handle(0), kStdout, kStderr, info.host_address,
                                  info.dsp_address, info.dsp_address + info.size, kBoard),
              1);
    EXPECT_EQ(qvdsp_start_thread(kBoard, program, nullptr), QVSIM_OK);
    std::optional<std::int32_t> code;
    {
      std::unique_lock<std::mutex> lock(console.mutex);
      console.exited.wait_for(lock, std::chrono::milliseconds(kLongMs),
                              [&] { return console.code.has_value(); });
      code = console.code;
    }
    QvsimEnd end{};
    EXPECT_EQ(qvsim_wait(kBoard, kLongMs, &end), QVSIM_OK);
    EXPECT_EQ(end.how, QVSIM_END_EXIT);
    if (code) {
      EXPECT_EQ(end.exit_code, *code);
    }
    return code;
  }

  std::string out() {
    std::lock_guard<std::mutex> lock(console.mutex);
    return console.out;
  }
  std::string err() {
    std::lock_guard<std::mutex> lock(console.mutex);
    return console.err;
  }

  Console console;

 private:
  QvmanDspHandle dsp_ = nullptr;
  bool served_ = false;
};

inline std::string board_name(const ::testing::TestParamInfo<std::int32_t>& info) {
  return info.param == QVSIM_LITTLE_ENDIAN ? "LittleEndian" : "BigEndian";
}

}  // namespace served

#define INSTANTIATE_BOTH_BOARDS(Suite) \
  INSTANTIATE_TEST_SUITE_P(            \
      Boards, Suite, ::testing::Values(QVSIM_LITTLE_ENDIAN, QVSIM_BIG_ENDIAN), served::board_name)

#endif
