// What qvrun itself writes: redirected output that stays the programs' own
// (the exit message goes to standard error unless standard output is a
// terminal), its version, and failures that say what went wrong.
#include <algorithm>
#include <filesystem>

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "include/cruntime.h"
#include "qvrun_fixture.h"

namespace qvrun_test {
namespace {

TEST_F(QvrunTest, RedirectedOutputIsByteForByteTheProgramsOwn) {
  const std::string bytes("one\ntwo\r\n\x00\xff no newline at the end", 32);
  const std::string file = work_.file("data.bin", bytes);
  RunResult r = qvrun({CAT_PATH, file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, bytes);
  EXPECT_EQ(r.err, exit_line(0, 0));
  // -q leaves the message out altogether.
  r = qvrun({"-q", CAT_PATH, file});
  EXPECT_EQ(r.out, bytes);
  EXPECT_EQ(r.err, "");
}

TEST_F(QvrunTest, VersionGoesToStandardOutput) {
  RunResult r = qvrun({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "qvrun (cruntime) " CRUNTIME_VERSION_STRING + kNewline);
  EXPECT_EQ(r.err, "");
}

TEST_F(QvrunTest, AProgramThatNeverStartsTheDspRuntimeIsNamed) {
  RunResult r = qvrun({PLAIN_PATH});
  EXPECT_EQ(r.status, 125);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "qvrun: " + std::string(PLAIN_PATH) +
                       " did not start the DSP runtime (not built with qvdsp_add_program?)" + kNewline);
}

#if !defined(_WIN32)
TEST_F(QvrunTest, SettingsAndTraceFilesThatCannotBeUsedStopTheRun) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;  // the one line on standard error
  };
  const std::string malformed = work_.file("malformed.reg", "not a registry file\n");
  const std::string no_directory = work_.path() + "/none/trace.log";
  const Case cases[] = {
      {"malformed settings", {"--settings", malformed},
       "qvrun: settings file " + malformed + ": line 1: not a registry file"},
      {"settings that are a directory", {"--settings", work_.path()}, "qvrun: settings file " + work_.path() + ": "},
      {"trace file in a missing directory", {"--trace-file", no_directory},
       "qvrun: trace file " + no_directory + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.push_back(HELLO_PATH);
    RunResult r = qvrun(args);
    EXPECT_EQ(r.status, 125);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// A qvrun killed outright can clean nothing up: its DSP program (one that makes
// no host calls, so a closed link would never reach it) still ends with it,
// and no named semaphore of the run stays behind.
TEST_F(QvrunTest, AKilledQvrunLeavesNoProgramAndNoSemaphoreBehind) {
  const std::string space = "qvkill" + std::to_string(::getpid());
  RunRequest request{{MISBEHAVE_PATH, "spin"}};
  request.signal = SIGKILL;
  request.signal_after = "misbehave: spin\n";
  request.environment = {"QV_EVENT_NAMESPACE=" + space};
  RunResult r = qvrun(request);  // the fixture fails the test if anything of the run outlives it
  EXPECT_EQ(r.status, 1000 + SIGKILL) << r.err;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm"))
    EXPECT_NE(entry.path().filename().string().rfind("sem." + space + ".", 0), 0u) << entry.path();
}

// At a terminal the library writes the exit message to standard output, as it
// always has.
TEST_F(QvrunTest, AtATerminalTheExitMessageStaysOnStandardOutput) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string terminal = ::ptsname(master);
  const std::string settings = "QVCRT_CONFIG_DIR=" + settings_.path();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int slave = ::open(terminal.c_str(), O_RDWR);
    int none = ::open("/dev/null", O_RDWR);
    if (slave < 0 || none < 0 || ::dup2(slave, 1) < 0 || ::dup2(none, 0) < 0 || ::dup2(none, 2) < 0) ::_exit(99);
    ::putenv(const_cast<char*>(settings.c_str()));
    ::unsetenv("QVCRT_REGISTRY");
    ::execl(qvrun_path(), "qvrun", HELLO_PATH, static_cast<char*>(nullptr));
    ::_exit(98);
  }
  std::string seen;
  int status = 0;
  for (bool ended = false; !ended;) {
    pollfd ready{master, POLLIN, 0};
    if (::poll(&ready, 1, 100) > 0) {
      char buffer[512];
      ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0) seen.append(buffer, static_cast<std::size_t>(n));
    }
    ended = ::waitpid(child, &status, WNOHANG) == child;
  }
  for (char buffer[512]; ; ) {  // what is left once it has gone
    pollfd ready{master, POLLIN, 0};
    ssize_t n = ::poll(&ready, 1, 0) > 0 ? ::read(master, buffer, sizeof buffer) : 0;
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(seen.find("Hello, world!"), std::string::npos) << seen;
  EXPECT_NE(seen.find("CRunTime : Quarvis # 0 Program Exit Code [0]"), std::string::npos) << seen;
}
#endif

}  // namespace
}  // namespace qvrun_test
