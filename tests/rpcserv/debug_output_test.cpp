// The debugger output stream on Linux. Each test runs in a process of its own
// (one CTest test per case), so the file named by QVCRT_DEBUG_FILE is taken at
// the first write of the test.
#include "platform/debug_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Checks where diagnostics end up: appended to the file that QVCRT_DEBUG_FILE names, on standard
// error when that name is no regular file, or in a sink set by the caller. The tests set the
// variable before their first write, because the target is taken then. Scratch names carry the
// process id, so tests running in parallel as separate processes do not share a file.
// StderrCapture redirects descriptor 2 into a file for the fallback cases.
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
  // A value the writes have to preserve, since callers may read errno after emitting a diagnostic.
  errno = EACCES;
  platform::debug_output_write("rpcserv(1):first\n");
  // The overload with a length: 7 is the six letters of "second" plus the newline.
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
      // One digit for the thread, 200 times 'x' and a newline, 202 bytes handed over in one call.
      const std::string mine = std::to_string(t) + line + "\n";
      for (int i = 0; i < 100; ++i) platform::debug_output_write(mine.c_str());
    });
  }
  for (auto& thread : threads) thread.join();
  std::istringstream lines(read_file(path));
  int count = 0;
  // Dropping the leading digit must leave exactly the 200 'x'; a line split by another thread
  // would have a digit or a break elsewhere.
  for (std::string got; std::getline(lines, got); ++count) ASSERT_EQ(got.substr(1), line);
  // 4 threads * 100 lines.
  EXPECT_EQ(count, 400);
  ::unlink(path.c_str());
}

// Standard error, captured in a file while alive.
class StderrCapture {
 public:
  StderrCapture() : path_(temp_path("qvcrt-stderr")) {
    const int file = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The real standard error is duplicated before dup2 replaces it; without the copy it could not
    // be put back.
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
  }
  ~StderrCapture() {
    restore();
    ::unlink(path_.c_str());
  }
  // Puts standard error back before reading, so assertion messages printed afterwards reach the
  // real stream and not the capture file.
  std::string text() {
    restore();
    return read_file(path_);
  }

 private:
  void restore() {
    // text() and the destructor both come here; -1 marks that the descriptor is already restored
    // and closed.
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

// What the named file is, made at `path`; a descriptor to close afterwards, or -1.
struct NotAFile {
  const char* name;
  // Returns -2 when the object could not be made, which the test tells apart from -1, nothing to
  // close.
  int (*make)(const std::string& path);
};

const NotAFile kNotFiles[] = {
    {"FifoWithoutReader", [](const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0 ? -1 : -2; }},
    {"FifoWithAReader",
     [](const std::string& path) {
       if (::mkfifo(path.c_str(), 0600) != 0) return -2;
       // O_NONBLOCK lets the read end open at once; a plain open of a FIFO would wait for a
       // writer. The descriptor stays open during the writes, so the FIFO does have a reader.
       return ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
     }},
    {"Directory", [](const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0 ? -1 : -2; }},
    {"MissingDirectory", [](const std::string&) { return -1; }},
};

class DebugOutputTarget : public ::testing::TestWithParam<NotAFile> {};

// Whatever the name holds, the first diagnostic returns at once and goes to
// standard error after one line that names the file.
TEST_P(DebugOutputTarget, OtherThanARegularFileLeavesStandardErrorWithOneLine) {
  std::string path = temp_path("qvcrt-debug-target");
  if (std::string(GetParam().name) == "MissingDirectory") path += "/no/such/dir/file";
  const int held = GetParam().make(path);
  ASSERT_NE(held, -2) << "cannot make " << path;
  ::setenv("QVCRT_DEBUG_FILE", path.c_str(), 1);
  StderrCapture captured;
  platform::debug_output_write("first\n");
  platform::debug_output_write("second\n");
  const std::string text = captured.text();
  // Clean-up runs before the assertions, which may leave the test early. Of the two removals that
  // follow, rmdir takes the directory and unlink the FIFO.
  if (held >= 0) ::close(held);
  ::rmdir(path.c_str());
  ::unlink(path.c_str());
  const std::string::size_type end = text.find('\n');
  ASSERT_NE(end, std::string::npos) << text;
  EXPECT_EQ(text.find("debug output file " + path + ": "), 0u) << text;
  EXPECT_NE(text.find("; diagnostics go to standard error"), std::string::npos) << text;
  // After the one notice, both texts must follow unchanged, so the notice is not repeated for the
  // second write.
  EXPECT_EQ(text.substr(end + 1), "first\nsecond\n");
}

INSTANTIATE_TEST_SUITE_P(Targets, DebugOutputTarget, ::testing::ValuesIn(kNotFiles),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DebugOutput, SinkTakesTheTextWhileSet) {
  std::string seen;
  platform::debug_output_set_sink(
      [](const char* text, std::size_t length, void* context) {
        static_cast<std::string*>(context)->append(text, length);
      },
      &seen);
  platform::debug_output_write("to the sink\n");
  // The sink's context is the local string, so the sink is taken away before that string goes out
  // of scope.
  platform::debug_output_set_sink(nullptr, nullptr);
  EXPECT_EQ(seen, "to the sink\n");
}

}  // namespace
