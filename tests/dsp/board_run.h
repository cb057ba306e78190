// Running one of the tests' DSP programs on a simulated board with a TestHost
// serving it: as a thread of the test, or as a child process of an executable
// that links the same programs.
#ifndef TESTS_DSP_BOARD_RUN_H
#define TESTS_DSP_BOARD_RUN_H

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "dsp/qvdsp_host.h"
#include "sim/qvsim.h"
#include "test_host.h"

namespace dsptest {

inline constexpr int kRunLimitMs = 15000;

enum class Mode { thread, process };

struct Case {
  Mode mode;
  int32_t order;
};

inline void PrintTo(const Case& c, std::ostream* out) {
  *out << (c.mode == Mode::thread ? "thread" : "process") << "/" << (c.order == QVSIM_BIG_ENDIAN ? "big" : "little");
}

inline int32_t start_program(Mode mode, int board, const std::string& program, const char* executable,
                             int32_t hold = QVSIM_HOLD_NONE) {
  QvsimStartOptions options{hold, {}};
  if (mode == Mode::thread) return qvdsp_start_thread(board, program.c_str(), &options);
  const char* argv[] = {executable, program.c_str(), nullptr};
  return qvsim_start_process(board, executable, argv, &options);
}

// Runs `program` with `host` serving it; returns the exit code the host received.
inline std::optional<int32_t> run_program(TestHost& host, Mode mode, int board, const std::string& program,
                                          const char* executable) {
  EXPECT_EQ(host.status(), 0);
  EXPECT_EQ(start_program(mode, board, program, executable), QVSIM_OK);
  std::optional<int32_t> code = host.wait_exit(kRunLimitMs);
  QvsimEnd end{};
  EXPECT_EQ(qvsim_wait(board, kRunLimitMs, &end), QVSIM_OK);
  EXPECT_EQ(end.how, QVSIM_END_EXIT);
  if (code) {
    // A Linux child's status keeps 8 bits of the code; Windows keeps all 32.
#if defined(_WIN32)
    EXPECT_EQ(end.exit_code, *code);
#else
    EXPECT_EQ(end.exit_code, mode == Mode::thread ? *code : (*code & 0xFF));
#endif
  }
  EXPECT_EQ(host.bad_blocks(), 0);
  return code;
}

}  // namespace dsptest

#endif
