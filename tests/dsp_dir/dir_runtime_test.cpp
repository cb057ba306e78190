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
#include "tests/dsp/request_service_run.h"

namespace {

constexpr std::uint32_t kOpendir = 34, kClosedir = 37;

// A directory's order is up to the file system, so listings are compared sorted. The final newline
// adds no empty line: "b\na\n" gives {"a", "b"}.
std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

class DirRuntime : public dsptest::RequestServiceRun {
 protected:
  DirRuntime() : RequestServiceRun(kOpendir, kClosedir, DSP_DIR_PROGRAMS_PATH) {}

  void SetUp() override {
    RequestServiceRun::SetUp();
    // The process id keeps test processes that run side by side out of each other's directory.
    dir_ = std::filesystem::temp_directory_path() / ("qvdsp-dir-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    for (const char* name : {"a", "bb", "ccc"}) std::ofstream(dir_ / name) << name;
  }
  // The base class finishes first, so the directory is still there while it shuts down.
  void TearDown() override {
    RequestServiceRun::TearDown();
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path dir_;
};

// "missing" is not created, as the program's second argument must name a path that does not exist.
// The program returns the number of its failed step, so a wrong exit code tells which check to
// look at.
TEST_P(DirRuntime, ListingsThroughTheRequestService) {
  auto host = make_host({"dirs", dir_.string(), (dir_ / "missing").string()});
  EXPECT_EQ(run(*host, "dirs"), 0) << host->err();
  EXPECT_EQ(host->out(), "dirs ok\n");
  // Counts listings held in this process, where the request service keeps its table; a listing
  // left open would show up here.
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
  // The working directory belongs to the whole process, so it is put back before the checks and
  // later tests start from the old one.
  std::filesystem::current_path(dir_);
  auto host = make_host({"ls"});
  const std::optional<int32_t> code = run(*host, "ls");
  std::filesystem::current_path(before);
  EXPECT_EQ(code, 0) << host->err();
  EXPECT_EQ(sorted_lines(host->out()), (std::vector<std::string>{"a", "bb", "ccc"}));
}

// With several operands each listing gets a "path:" heading, and a blank line separates two
// listings; the single operand of the earlier test gets no heading. The unreadable first operand
// leaves no trace in the output, only the message on stderr and exit code 1. The empty directory
// shows that a heading appears even with nothing below it.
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

INSTANTIATE_EVERY_RUN(DirRuntime);

}  // namespace
