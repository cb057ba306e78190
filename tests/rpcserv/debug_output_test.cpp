// The debugger output stream on Linux. Each test runs in a process of its own
// (one CTest test per case), so the file named by QVCRT_DEBUG_FILE is taken at
// the first write of the test.
#include "platform/debug_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string temp_path(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/" + name + "." + std::to_string(::getpid());
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(DebugOutput, AppendsToTheNamedFileWithoutDisturbingErrno) {
  const std::string path = temp_path("qvcrt-debug");
  { std::ofstream(path) << "earlier\n"; }
  ::setenv("QVCRT_DEBUG_FILE", path.c_str(), 1);
  errno = EACCES;
  platform::debug_output_write("rpcserv(1):first\n");
  platform::debug_output_write("second\n", 7);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(read_file(path), "earlier\nrpcserv(1):first\nsecond\n");
  ::unlink(path.c_str());
}

TEST(DebugOutput, LinesOfThreadsDoNotInterleave) {
  const std::string path = temp_path("qvcrt-debug-threads");
  ::setenv("QVCRT_DEBUG_FILE", path.c_str(), 1);
  const std::string line(200, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&line, t] {
      const std::string mine = std::to_string(t) + line + "\n";
      for (int i = 0; i < 100; ++i) platform::debug_output_write(mine.c_str());
    });
  }
  for (auto& thread : threads) thread.join();
  std::istringstream lines(read_file(path));
  int count = 0;
  for (std::string got; std::getline(lines, got); ++count) ASSERT_EQ(got.substr(1), line);
  EXPECT_EQ(count, 400);
  ::unlink(path.c_str());
}

TEST(DebugOutput, SinkTakesTheTextWhileSet) {
  std::string seen;
  platform::debug_output_set_sink(
      [](const char* text, std::size_t length, void* context) {
        static_cast<std::string*>(context)->append(text, length);
      },
      &seen);
  platform::debug_output_write("to the sink\n");
  platform::debug_output_set_sink(nullptr, nullptr);
  EXPECT_EQ(seen, "to the sink\n");
}

}  // namespace
