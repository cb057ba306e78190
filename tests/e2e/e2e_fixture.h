// End-to-end tests: the test is the host program. It drives libcruntime.so
// through the four exports of the public header, with simulated boards behind
// the DSP manager and DSP programs written with dsp/qvdsp.h, run as threads of
// the test or as child processes. Settings are the test's own (a registry file
// on Linux, a key standing for HKEY_LOCAL_MACHINE on Windows); the debugger
// output goes to a file of the process's own on Linux.
#ifndef TESTS_E2E_E2E_FIXTURE_H
#define TESTS_E2E_E2E_FIXTURE_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dsp/qvdsp_host.h"
#include "host_session.h"
#include "include/cruntime.h"
#include "sim/qvsim.h"
#include "tests/common/portable.h"
#include "tests/common/test_registry.h"

namespace e2e {

inline constexpr int kBoards = 4;

// Set before anything names an event or writes a diagnostic: named events of
// processes side by side must not meet, and the library opens its debugger
// output file once.
inline const std::string kDebugFile = [] {
  std::string ns = "qve2e" + std::to_string(testenv::pid());
  testenv::set("QV_EVENT_NAMESPACE", ns.c_str());
  std::string path =
      (std::filesystem::temp_directory_path() / ("qvcrt-e2e-" + std::to_string(testenv::pid()) + ".log")).string();
  std::filesystem::remove(path);
  testenv::set("QVCRT_DEBUG_FILE", path.c_str());
  return path;
}();

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

enum class Mode { thread, process };
struct Variant {
  Mode mode;
  std::int32_t byte_order;
};

inline std::string variant_name(const ::testing::TestParamInfo<Variant>& info) {
  return std::string(info.param.mode == Mode::thread ? "Thread" : "Process") +
         (info.param.byte_order == QVSIM_BIG_ENDIAN ? "BigEndian" : "LittleEndian");
}

inline const auto kAllVariants =
    ::testing::Values(Variant{Mode::thread, QVSIM_LITTLE_ENDIAN}, Variant{Mode::process, QVSIM_LITTLE_ENDIAN},
                      Variant{Mode::thread, QVSIM_BIG_ENDIAN}, Variant{Mode::process, QVSIM_BIG_ENDIAN});

class EndToEnd : public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override {
    directory_ = testenv::make_temp_directory("qvcrt-e2e-");
    ASSERT_FALSE(directory_.empty());
    testenv::set("QVCRT_CONFIG_DIR", directory_.c_str());
    ASSERT_TRUE(registry_.use(directory_ + "/registry.reg"));
    qvsim_reset();
    config_.board_count = kBoards;
    for (int b = 0; b < kBoards; ++b) config_.board[b] = QvsimBoardConfig{0x80000000u, 1u << 20, byte_order()};
    ASSERT_EQ(qvsim_configure(&config_), QVSIM_OK);
    write_registry("");
    ASSERT_EQ(cruntimeInit(), 1);
    initialised_ = true;
  }
  void TearDown() override {
    for (auto& s : sessions_) {
      if (s->crt != nullptr) cruntimeDestroy(s->crt, nullptr);
    }
    if (initialised_) cruntimeExit();
    for (int b = 0; b < kBoards; ++b) {
      if (qvsim_wait(b, 0, nullptr) == QVSIM_E_TIMEOUT) qvsim_kill(b);
      qvsim_wait(b, kWaitMs, nullptr);
    }
    qvsim_reset();
    sessions_.clear();
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
    testenv::unset("QVCRT_CONFIG_DIR");
  }

  Mode mode() const { return GetParam().mode; }
  std::int32_t byte_order() const { return GetParam().byte_order; }
  bool big_endian() const { return byte_order() == QVSIM_BIG_ENDIAN; }

  // The settings: the boards' byte order, then `more` (key and value lines).
  // The byte order is always written: without the key a start-up keeps the
  // setting of the one before.
  void write_registry(const std::string& more) {
    registry_.write(std::string("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravensys\\Quarvis\\QVMan]\n") +
                    "\"DefaultEndianness\"=dword:0000000" + (big_endian() ? "0" : "1") + "\n\n" + more);
  }
  // Stops the library and starts it again with the settings of `more`.
  void restart_with(const std::string& more) {
    ASSERT_EQ(cruntimeExit(), 0);
    initialised_ = false;
    write_registry(more);
    ASSERT_EQ(cruntimeInit(), 1);
    initialised_ = true;
  }

  // Starts `program` on `board`, held until the session's start event.
  void start(std::int32_t board, const char* program) {
    QvsimStartOptions options{QVSIM_HOLD_UNTIL_START_EVENT, {}};
    if (mode() == Mode::thread) {
      ASSERT_EQ(qvdsp_start_thread(board, program, &options), QVSIM_OK);
    } else {
      const char* argv[] = {E2E_PROGRAMS_PATH, program, nullptr};
      ASSERT_EQ(qvsim_start_process(board, E2E_PROGRAMS_PATH, argv, &options), QVSIM_OK);
    }
  }

  Session& new_session() {
    sessions_.push_back(std::make_unique<Session>());
    return *sessions_.back();
  }

  // cruntimeCreate for `session`; the result of the call.
  std::int32_t create(Session& session, std::int32_t board, std::int32_t node, std::uint32_t options,
                      std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    CrtSessionParams p = session.params(node, options);
    return cruntimeCreate(board, static_cast<std::int32_t>(args.size()), argv.data(), &p, &session.crt);
  }

  struct Outcome {
    std::int32_t exited = -2;
    std::int32_t exit_code = -2;
  };
  Outcome destroy(Session& session) {
    Outcome o;
    o.exited = cruntimeDestroy(session.crt, &o.exit_code);
    session.crt = nullptr;
    return o;
  }

  // How the board's program ended; the exit code as the simulator saw it.
  QvsimEnd wait_program(std::int32_t board) {
    QvsimEnd end{};
    EXPECT_EQ(qvsim_wait(board, kWaitMs, &end), QVSIM_OK);
    return end;
  }

  // What the debugger output file holds beyond `offset`.
  static std::string debug_output_since(std::size_t offset) {
    std::string all = read_file(kDebugFile);
    return offset < all.size() ? all.substr(offset) : std::string();
  }
  static std::size_t debug_output_size() { return read_file(kDebugFile).size(); }

  static std::string exit_message(std::int32_t node, std::uint32_t code) {
    char text[128];
    std::snprintf(text, sizeof text, "\r\nCRunTime : Quarvis # %d Program Exit Code [%x]\n", node, code);
    return text;
  }

  std::string directory_;
  testenv::TestRegistry registry_;
  QvsimConfig config_{};
  bool initialised_ = false;
  std::vector<std::unique_ptr<Session>> sessions_;
};

}  // namespace e2e

#endif
