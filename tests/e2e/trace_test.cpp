// The trace switch from the registry, and the trace lines of a run with their
// sequence numbers.
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_fixture.h"
#if defined(_WIN32)
#include "tests/win32/debugger_capture.h"
#endif

namespace e2e {
namespace {

struct Traced {
  std::string number;  // hex, as the line shows it
  std::string rest;    // what follows the number
};

// The lines of one callback ("ReadFunc", "WriteFunc") in `log`, in order.
std::vector<Traced> traced(const std::string& log, const std::string& callback) {
  std::vector<Traced> found;
  std::regex line("\\[" + callback + "#([0-9a-f]+)\\|([^\\]\\n]*)\\]");
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
    found.push_back({(*it)[1].str(), (*it)[2].str()});
  }
  return found;
}

unsigned long number_of(const Traced& t) { return std::stoul(t.number, nullptr, 16); }

constexpr const char kExitLine[] = "[ExitCodeFunc|ExitCode:1|NodeID:0]\n";

class Tracing : public EndToEnd {
 protected:
#if defined(_WIN32)
  void SetUp() override {
    ASSERT_TRUE(capture_.ok());
    EndToEnd::SetUp();
  }
#endif

  // Runs e2e_input on node 0 over "q\n" and the end of input: two reads, one
  // write. When `traced`, the log is taken once the exit's line is in.
  std::string run_and_log(bool traced) {
    Session& s = new_session();
    s.feed("q\n");
    s.input.close_write();
    std::size_t from = log().size();
    start(0, "e2e_input");
    EXPECT_EQ(create(s, 0, 0, CRT_OPT_EXIT_EVENT | CRT_OPT_QUIET_EXIT, {"e2e_input"}), 1);
    EXPECT_TRUE(s.wait_exit_event());
    EXPECT_EQ(destroy(s).exit_code, 1);
    wait_program(0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (traced && log().find(kExitLine, from) == std::string::npos && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::string all = log();
    return from < all.size() ? all.substr(from) : std::string();
  }

 private:
#if defined(_WIN32)
  // Trace lines go to the debugger on Windows: caught as a debugger catches them.
  std::string log() { return capture_.text(); }
  win32test::DebuggerCapture capture_;
#else
  std::string log() const { return read_file(kDebugFile); }
#endif
};

TEST_P(Tracing, IsOnForADwordOrTheStringOne) {
  const std::string key = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravensys\\Quarvis\\QVMan]\n";
  for (const char* value : {"dword:00000001", "\"1\""}) {
    SCOPED_TRACE(value);
    restart_with(key + "\"QVCRTDebug\"=" + value + "\n");
    std::string log = run_and_log(true);

    // Each read: its number in both lines, one more than the read before.
    std::vector<Traced> reads = traced(log, "ReadFunc");
    ASSERT_EQ(reads.size(), 4u) << log;
    EXPECT_EQ(reads[0].number, reads[1].number);
    EXPECT_EQ(reads[2].number, reads[3].number);
    EXPECT_EQ(number_of(reads[2]), number_of(reads[0]) + 1);
    EXPECT_EQ(reads[0].rest, "Handle:005a5a5a|Count:40");
    EXPECT_TRUE(std::regex_match(reads[1].rest, std::regex("Handle:005a5a5a\\|Buffer:[0-9a-f]{4}0a71\\|Returned:2")))
        << reads[1].rest;
    EXPECT_TRUE(std::regex_match(reads[3].rest, std::regex("Handle:005a5a5a\\|Buffer:[0-9a-f]{8}\\|Returned:0")))
        << reads[3].rest;

    // The write is numbered apart from the reads.
    std::vector<Traced> writes = traced(log, "WriteFunc");
    ASSERT_EQ(writes.size(), 2u) << log;
    EXPECT_EQ(writes[0].number, writes[1].number);
    EXPECT_EQ(writes[0].rest, "Handle:015a5a5a|Count:7");
    EXPECT_TRUE(std::regex_match(writes[1].rest, std::regex("Handle:015a5a5a\\|Buffer:[0-9a-f]{8}\\|Returned:7")));

    EXPECT_NE(log.find(kExitLine), std::string::npos) << log;
  }
}

TEST_P(Tracing, IsOffByDefaultAndForZero) {
  EXPECT_EQ(run_and_log(false).find("Func"), std::string::npos);
  restart_with("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravensys\\Quarvis\\QVMan]\n\"QVCRTDebug\"=dword:00000000\n");
  EXPECT_EQ(run_and_log(false).find("Func"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Boards, Tracing, kAllVariants, variant_name);

}  // namespace
}  // namespace e2e
