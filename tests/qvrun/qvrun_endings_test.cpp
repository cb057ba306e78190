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

// The signal numbers a crash is reported with, a Linux host's on either host.
constexpr int kSigIll = 4;
constexpr int kSigAbrt = 6;
constexpr int kSigSegv = 11;

// The crash that the several-programs test puts among healthy programs. On
// Windows abort() is an exit (status 3), so a crash there is an exception.
struct Crash {
  const char* how;  // misbehave's argument
  int signal;
};
#if defined(_WIN32)
constexpr Crash kCrash{"fault", kSigSegv};
#else
constexpr Crash kCrash{"abort", kSigAbrt};
#endif

class QvrunEndings : public QvrunTest, public ::testing::WithParamInterface<Order> {};

TEST_P(QvrunEndings, EachEndingHasItsStatusAndMessage) {
  const Ending endings[] = {
#if defined(_WIN32)
      {"access violation", {}, {"fault"}, 0, false, 128 + kSigSegv, "terminated by signal 11 (SIGSEGV)"},
      {"abort, an exit on Windows", {}, {"abort"}, 0, false, 125,
       "ended without reporting an exit code (exit status 3)"},
      // A process's exit code keeps all 32 bits.
      {"wide exit status", {}, {"vanish", "305419896"}, 0, false, 125,
       "ended without reporting an exit code (exit status 305419896)"},
#else
      {"crash", {}, {"abort"}, 0, false, 128 + kSigAbrt, "terminated by signal 6 (SIGABRT)"},
      // Only the low eight bits of a process's exit status reach its parent.
      {"wide exit status", {}, {"vanish", "305419896"}, 0, false, 125,
       "ended without reporting an exit code (exit status 120)"},
#endif
      {"illegal instruction", {}, {"trap"}, 0, false, 128 + kSigIll, "terminated by signal 4 (SIGILL)"},
      {"no exit report", {}, {"vanish", "4"}, 0, false, 125, "ended without reporting an exit code (exit status 4)"},
      {"time-out", {"--timeout", "1"}, {"spin"}, 0, false, 124,
       "qvrun: timed out after 1 s; the DSP programs were stopped"},
      {"Ctrl-C", {}, {"wait"}, SIGINT, true, 128 + SIGINT, "qvrun: interrupted by SIGINT; the DSP programs were stopped"},
#if !defined(_WIN32)
      // On Windows a stop is a console control event, which reaches every
      // process on qvrun's console; Wine sends no other than Ctrl-C (neither
      // Ctrl-Break nor the console's close).
      {"interrupt", {}, {"wait"}, SIGINT, false, 128 + SIGINT,
       "qvrun: interrupted by SIGINT; the DSP programs were stopped"},
      {"terminate", {}, {"wait"}, SIGTERM, false, 128 + SIGTERM, "qvrun: interrupted by SIGTERM"},
      {"hang-up", {}, {"wait"}, SIGHUP, false, 128 + SIGHUP, "qvrun: interrupted by SIGHUP"},
#endif
  };
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.name);
    RunRequest request;
    request.arguments = {order_option(GetParam())};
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
  request.arguments = {order_option(GetParam()), "--thread", "cat"};
  request.input = "typed\n";
  request.keep_input_open = true;
  request.signal = SIGINT;
  request.signal_after = "typed\n";
  RunResult r = qvrun(request);
  EXPECT_EQ(r.status, 128 + SIGINT) << r.err;
  EXPECT_NE(r.err.find("interrupted by SIGINT"), std::string::npos) << r.err;
}

TEST_P(QvrunEndings, ACrashAmongSeveralProgramsGivesTheStatusAndTheOthersFinish) {
  RunResult r = qvrun({order_option(GetParam()), HELLO_PATH, "--exit", "0", ":", MISBEHAVE_PATH, kCrash.how, ":",
                       HELLO_PATH, "--exit", "7"});
  EXPECT_EQ(r.status, 128 + kCrash.signal) << r.err;
  EXPECT_NE(r.err.find(exit_line(0, 0)), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(exit_line(2, 7)), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(std::string(MISBEHAVE_PATH) + " (DSP 1, node 1) terminated by signal " +
                       std::to_string(kCrash.signal)),
            std::string::npos)
      << r.err;
}

TEST_P(QvrunEndings, AClosedOutputPipeDoesNotKillQvrun) {
  RunRequest request;
  request.arguments = {order_option(GetParam()), HELLO_PATH, "--exit", "4"};
  request.close_output = true;
  RunResult r = qvrun(request);
  EXPECT_EQ(r.status, 4) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Qvrun, QvrunEndings, kAllOrders, order_name);

}  // namespace
}  // namespace qvrun_test
