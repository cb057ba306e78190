// Runs that do not end with the program's exit report: crashes, a program that
// leaves without reporting, time-outs, stop signals to qvrun, a reader that
// has gone. Each must give its own status and message, destroy the sessions
// and leave nothing running.
#include <signal.h>

#include "qvrun_fixture.h"

namespace qvrun_test {
namespace {

struct Ending {
  const char* name;
  std::vector<std::string> options;  // before the program
  std::vector<std::string> args;     // misbehave's
  int signal;                        // sent once the program has started
  bool to_group;                     // to qvrun and the program, as Ctrl-C at a terminal
  int status;
  const char* message;
};

class QvrunEndings : public QvrunTest, public ::testing::WithParamInterface<Order> {};

TEST_P(QvrunEndings, EachEndingHasItsStatusAndMessage) {
  const Ending endings[] = {
      {"crash", {}, {"abort"}, 0, false, 128 + SIGABRT, "terminated by signal 6 (SIGABRT)"},
      {"no exit report", {}, {"vanish", "4"}, 0, false, 125, "ended without reporting an exit code (exit status 4)"},
      {"time-out", {"--timeout", "1"}, {"spin"}, 0, false, 124,
       "qvrun: timed out after 1 s; the DSP programs were stopped"},
      {"interrupt", {}, {"wait"}, SIGINT, false, 128 + SIGINT,
       "qvrun: interrupted by SIGINT; the DSP programs were stopped"},
      {"Ctrl-C", {}, {"wait"}, SIGINT, true, 128 + SIGINT, "qvrun: interrupted by SIGINT; the DSP programs were stopped"},
      {"terminate", {}, {"wait"}, SIGTERM, false, 128 + SIGTERM, "qvrun: interrupted by SIGTERM"},
      {"hang-up", {}, {"wait"}, SIGHUP, false, 128 + SIGHUP, "qvrun: interrupted by SIGHUP"},
  };
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.name);
    RunRequest request;
    request.arguments = {GetParam() == Order::big ? "-b" : "-l"};
    request.arguments.insert(request.arguments.end(), e.options.begin(), e.options.end());
    request.arguments.push_back(MISBEHAVE_PATH);
    request.arguments.insert(request.arguments.end(), e.args.begin(), e.args.end());
    request.keep_input_open = true;
    request.signal = e.signal;
    request.signal_group = e.to_group;
    request.signal_after = "misbehave: " + e.args[0] + "\n";
    RunResult r = qvrun(request);
    EXPECT_EQ(r.status, e.status) << r.err;
    EXPECT_NE(r.err.find(e.message), std::string::npos) << r.err;
    if (e.signal != 0) {
      EXPECT_EQ(r.err.find("terminated by signal"), std::string::npos) << r.err;
    }
    EXPECT_EQ(r.out, "misbehave: " + e.args[0] + "\n");  // and no exit message
  }
}

TEST_P(QvrunEndings, AThreadProgramBlockedInAConsoleReadIsStopped) {
  RunRequest request;
  request.arguments = {GetParam() == Order::big ? "-b" : "-l", "--thread", "cat"};
  request.input = "typed\n";
  request.keep_input_open = true;
  request.signal = SIGINT;
  request.signal_after = "typed\n";
  RunResult r = qvrun(request);
  EXPECT_EQ(r.status, 128 + SIGINT) << r.err;
  EXPECT_NE(r.err.find("interrupted by SIGINT"), std::string::npos) << r.err;
}

TEST_P(QvrunEndings, ACrashAmongSeveralProgramsGivesTheStatusAndTheOthersFinish) {
  RunResult r = qvrun({GetParam() == Order::big ? "-b" : "-l", HELLO_PATH, "--exit", "0", ":", MISBEHAVE_PATH,
                       "abort", ":", HELLO_PATH, "--exit", "7"});
  EXPECT_EQ(r.status, 128 + SIGABRT) << r.err;
  EXPECT_NE(r.out.find(exit_message(0, 0)), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(exit_message(2, 7)), std::string::npos) << r.out;
  EXPECT_NE(r.err.find(std::string(MISBEHAVE_PATH) + " (DSP 1, node 1) terminated by signal 6"), std::string::npos)
      << r.err;
}

TEST_P(QvrunEndings, AClosedOutputPipeDoesNotKillQvrun) {
  RunRequest request;
  request.arguments = {GetParam() == Order::big ? "-b" : "-l", HELLO_PATH, "--exit", "4"};
  request.close_output = true;
  RunResult r = qvrun(request);
  EXPECT_EQ(r.status, 4) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Qvrun, QvrunEndings, ::testing::Values(Order::little, Order::big),
                         [](const ::testing::TestParamInfo<Order>& info) {
                           return std::string(info.param == Order::big ? "BigEndian" : "LittleEndian");
                         });

}  // namespace
}  // namespace qvrun_test
