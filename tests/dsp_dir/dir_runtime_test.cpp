// The DSP side's directory calls and the ls example, run on simulated boards of
// either byte order as threads and as child processes. The test host of the
// runtime's tests serves the descriptor, argument and exit requests; the
// directory requests go to the request service itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "rpcserv/dir_listing_table.h"
#include "rpcserv/rpcserv.h"
#include "tests/dsp/board_run.h"
#include "tests/dsp/test_host.h"

namespace {

using dsptest::Case;
using dsptest::HostOptions;
using dsptest::Mode;
using dsptest::TestHost;

constexpr int kNode = 0;
constexpr std::uint32_t kOpendir = 34, kClosedir = 37;

std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

class DirRuntime : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    qvsim_reset();
    QvsimConfig config{};
    config.board_count = 2;
    config.board[0] = QvsimBoardConfig{0x80000000u, 1u << 20, QVSIM_LITTLE_ENDIAN};
    config.board[1] = QvsimBoardConfig{0x80000000u, 1u << 20, QVSIM_BIG_ENDIAN};
    ASSERT_EQ(qvsim_configure(&config), QVSIM_OK);
    board_ = GetParam().order == QVSIM_BIG_ENDIAN ? 1 : 0;
    dir_ = std::filesystem::temp_directory_path() / ("qvdsp-dir-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    for (const char* name : {"a", "bb", "ccc"}) std::ofstream(dir_ / name) << name;
    RPCServ_reset();
  }
  void TearDown() override {
    RPCServ_reset();
    RPCServ_set_same_byte_order(true);
    qvsim_reset();
    std::filesystem::remove_all(dir_);
  }

  // A host whose directory requests the request service serves, for node 0
  // registered with the board's window.
  std::unique_ptr<TestHost> make_host(std::vector<std::string> args) {
    HostOptions options;
    options.board = board_;
    options.args = std::move(args);
    options.serve_other = [](std::uint32_t opcode, std::uint32_t message_word) {
      if (opcode < kOpendir || opcode > kClosedir) return false;
      return RPCServ_serve(message_word, kNode) == 1;
    };
    auto host = std::make_unique<TestHost>(options);
    const QvmanDspInfo& info = host->info();
    RPCServ_set_same_byte_order(GetParam().order != QVSIM_BIG_ENDIAN);
    EXPECT_EQ(RPCServ_add_node_info(kNode, 0, nullptr, 0x005A5A5A, 0x015A5A5A, 0x025A5A5A, info.host_address,
                                    info.dsp_address, info.dsp_address + info.size, nullptr, nullptr),
              1);
    return host;
  }

  std::optional<int32_t> run(TestHost& host, const std::string& program) {
    return dsptest::run_program(host, GetParam().mode, board_, program, DSP_DIR_PROGRAMS_PATH);
  }

  int board_ = 0;
  std::filesystem::path dir_;
};

TEST_P(DirRuntime, ListingsThroughTheRequestService) {
  auto host = make_host({"dirs", dir_.string(), (dir_ / "missing").string()});
  EXPECT_EQ(run(*host, "dirs"), 0) << host->err();
  EXPECT_EQ(host->out(), "dirs ok\n");
  EXPECT_EQ(rpcserv::testing::open_dir_listings(), 0u) << "the program closed all it opened";
}

TEST_P(DirRuntime, LsListsTheNamedDirectory) {
  auto host = make_host({"ls", dir_.string()});
  EXPECT_EQ(run(*host, "ls"), 0) << host->err();
  EXPECT_EQ(sorted_lines(host->out()), (std::vector<std::string>{"a", "bb", "ccc"}));
  EXPECT_EQ(host->err(), "");
}

TEST_P(DirRuntime, LsListsTheHostsWorkingDirectoryByDefault) {
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  auto host = make_host({"ls"});
  const std::optional<int32_t> code = run(*host, "ls");
  std::filesystem::current_path(before);
  EXPECT_EQ(code, 0) << host->err();
  EXPECT_EQ(sorted_lines(host->out()), (std::vector<std::string>{"a", "bb", "ccc"}));
}

TEST_P(DirRuntime, LsGoesOnAfterADirectoryItCannotListAndExits1) {
  const std::string sub = (dir_ / "sub").string(), empty = (dir_ / "empty").string();
  std::filesystem::create_directory(sub);
  std::filesystem::create_directory(empty);
  std::ofstream(dir_ / "sub" / "inner") << "x";
  const std::string missing = (dir_ / "missing").string();
  auto host = make_host({"ls", missing, sub, empty});
  EXPECT_EQ(run(*host, "ls"), 1);
  EXPECT_EQ(host->err(), "ls: cannot open directory '" + missing + "': no such file or directory\n");
  EXPECT_EQ(host->out(), sub + ":\ninner\n\n" + empty + ":\n");
}

INSTANTIATE_TEST_SUITE_P(Boards, DirRuntime,
                         ::testing::Values(Case{Mode::thread, QVSIM_LITTLE_ENDIAN},
                                           Case{Mode::thread, QVSIM_BIG_ENDIAN},
                                           Case{Mode::process, QVSIM_LITTLE_ENDIAN},
                                           Case{Mode::process, QVSIM_BIG_ENDIAN}));

}  // namespace
