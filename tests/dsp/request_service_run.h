// A fixture for the tests' DSP programs whose requests of one family the request
// service serves: boards 0 (little-endian) and 1 (big-endian), the one of the
// test's byte order run by a TestHost that hands every request with an opcode
// in [first, last] to RPCServ_serve for node 0 and serves the rest itself.
#ifndef TESTS_DSP_REQUEST_SERVICE_RUN_H
#define TESTS_DSP_REQUEST_SERVICE_RUN_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "rpcserv/rpcserv.h"
#include "board_run.h"
#include "test_host.h"

namespace dsptest {

class RequestServiceRun : public ::testing::TestWithParam<Case> {
 protected:
  static constexpr int kNode = 0;

  // `executable` links the same programs, for the process runs.
  RequestServiceRun(std::uint32_t first, std::uint32_t last, const char* executable)
      : first_(first), last_(last), executable_(executable) {}

  void SetUp() override {
    qvsim_reset();
    QvsimConfig config{};
    config.board_count = 2;
    config.board[0] = QvsimBoardConfig{0x80000000u, 1u << 20, QVSIM_LITTLE_ENDIAN};
    config.board[1] = QvsimBoardConfig{0x80000000u, 1u << 20, QVSIM_BIG_ENDIAN};
    ASSERT_EQ(qvsim_configure(&config), QVSIM_OK);
    board_ = GetParam().order == QVSIM_BIG_ENDIAN ? 1 : 0;
    RPCServ_reset();
  }
  void TearDown() override {
    RPCServ_reset();
    RPCServ_set_same_byte_order(true);
    qvsim_reset();
  }

  // A host with `threads` server threads for the program started with `args`,
  // and node 0 registered with the board's window.
  std::unique_ptr<TestHost> make_host(std::vector<std::string> args, int threads = 3) {
    HostOptions options;
    options.board = board_;
    options.args = std::move(args);
    options.threads = threads;
    options.serve_other = [first = first_, last = last_](std::uint32_t opcode,
                                                         std::uint32_t message_word) {
      if (opcode < first || opcode > last) return false;
      return RPCServ_serve(message_word, kNode) == 1;
    };
    auto host = std::make_unique<TestHost>(options);
    const QvmanDspInfo& info = host->info();
    RPCServ_set_same_byte_order(GetParam().order != QVSIM_BIG_ENDIAN);
    EXPECT_EQ(RPCServ_add_node_info(kNode, 0, nullptr, 0x005A5A5A, 0x015A5A5A, 0x025A5A5A,
                                    info.host_address, info.dsp_address,
                                    info.dsp_address + info.size, nullptr, nullptr),
              1);
    return host;
  }

  std::optional<int32_t> run(TestHost& host, const std::string& program) {
    return run_program(host, GetParam().mode, board_, program, executable_);
  }

 private:
  const std::uint32_t first_, last_;
  const char* const executable_;
  int board_ = 0;
};

#define INSTANTIATE_EVERY_RUN(Suite)                                                    \
  INSTANTIATE_TEST_SUITE_P(                                                             \
      Boards, Suite,                                                                    \
      ::testing::Values(::dsptest::Case{::dsptest::Mode::thread, QVSIM_LITTLE_ENDIAN},  \
                        ::dsptest::Case{::dsptest::Mode::thread, QVSIM_BIG_ENDIAN},     \
                        ::dsptest::Case{::dsptest::Mode::process, QVSIM_LITTLE_ENDIAN}, \
                        ::dsptest::Case{::dsptest::Mode::process, QVSIM_BIG_ENDIAN}))

}  // namespace dsptest

#endif
