// A host program in C, built against the public header alone, runs a DSP program
// on a simulated board from start-up to shut-down.
#include <string>

#include <gtest/gtest.h>

#include "e2e_fixture.h"
#include "host_program.h"

namespace e2e {
namespace {

TEST(HostProgram, RunsADspProgramThroughTheFourExports) {
  std::string directory = testenv::make_temp_directory("qvcrt-host-");
  ASSERT_FALSE(directory.empty());
  testenv::set("QVCRT_CONFIG_DIR", directory.c_str());
  testenv::set("QVCRT_REGISTRY", (directory + "/registry.reg").c_str());  // none: the defaults
  qvsim_reset();
  QvsimConfig config{};
  // With two boards the program can run on board 1 as node 0, so the exit line checked below must
  // show the node number, not the board's.
  config.board_count = 2;
  for (int b = 0; b < 2; ++b) config.board[b] = QvsimBoardConfig{0x80000000u, 1u << 20, QVSIM_LITTLE_ENDIAN};
  ASSERT_EQ(qvsim_configure(&config), QVSIM_OK);

  const char* exec_argv[] = {E2E_PROGRAMS_PATH, "e2e_args", nullptr};
  QvsimStartOptions hold{QVSIM_HOLD_UNTIL_START_EVENT, {}};
  ASSERT_EQ(qvsim_start_process(1, E2E_PROGRAMS_PATH, exec_argv, &hold), QVSIM_OK);

  Pipe output;
  std::string text;
  {
    // The inner block ends the collector, joining its thread, before the pipe it reads from is
    // closed.
    Collector collector(output.read_end);
    char arg0[] = "e2e_args";
    char arg1[] = "from C";
    char* argv[] = {arg0, arg1, nullptr};
    std::int32_t exited = -1;
    // e2e_args returns its argc, so 2 is the program's own exit code; a failed start-up or
    // shut-down would give -1000 or -1001.
    EXPECT_EQ(host_program_run(1, 2, argv, output.write_end, &exited), 2);
    EXPECT_EQ(exited, 1);
    // The test's own write end counts as a writer: left open, wait_closed would run into its time
    // limit.
    output.close_write();
    EXPECT_TRUE(collector.wait_closed());
    text = collector.text();
  }
  EXPECT_NE(text.find("argv[1]=from C\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nCRunTime : Quarvis # 0 Program Exit Code [2]\n"), std::string::npos) << text;

  QvsimEnd end{};
  // The simulated process must have ended before the simulator is reset.
  EXPECT_EQ(qvsim_wait(1, kWaitMs, &end), QVSIM_OK);
  qvsim_reset();
  testenv::unset("QVCRT_REGISTRY");
  testenv::unset("QVCRT_CONFIG_DIR");
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
}

}  // namespace
}  // namespace e2e
