// DSP programs that call the file-system, environment and process services,
// run as threads on a simulated board of either byte order and served by the
// real message server and request service (hostcomm, rpcserv). The host I/O
// callbacks are a small stand-in: console output is captured, files go to the
// platform's descriptor operations.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/file.h"
#include "tests/served_board/served_board.h"

namespace {

using served::kNode;

std::int32_t write_func(std::uint32_t handle, const void* buffer, std::uint32_t count) {
  if (served::write_console(handle, buffer, count)) return static_cast<std::int32_t>(count);
  return platform::file_write(static_cast<std::int32_t>(handle), buffer, count);
}
std::int32_t open_func(const char* path, std::int32_t flags, std::int32_t mode) {
  return platform::file_open(path, flags, mode);
}
std::int32_t close_func(std::uint32_t handle) { return platform::file_close(static_cast<std::int32_t>(handle)); }
std::int32_t stat_func(const char* path, platform::HostStat* stat) { return platform::file_stat(path, stat); }

class FsDspTest : public served::ServedBoardTest {
 protected:
  std::filesystem::path dir;

  CrtCallbacks callbacks() override {
    CrtCallbacks callbacks;
    callbacks.OpenFunc = open_func;
    callbacks.CloseFunc = close_func;
    callbacks.WriteFunc = write_func;
    callbacks.StatFunc = stat_func;
    callbacks.ExitCodeFunc = served::exit_code_func;
    return callbacks;
  }

  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("fs-dsp-test-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    ::setenv("QV_FS_DSP_HOST", "from host", 1);
    served::ServedBoardTest::SetUp();
  }
  void TearDown() override {
    served::ServedBoardTest::TearDown();
    std::filesystem::remove_all(dir);
    for (const char* name : {"QV_FS_DSP_HOST", "QV_FS_DSP_SET", "QV_FS_DSP_LONG", "FSOPS_GREETING"}) {
      ::unsetenv(name);
    }
  }
};

TEST_P(FsDspTest, EveryCallIsServed) {
  const std::string work = dir.string();
  EXPECT_EQ(run("fs_calls", {"fs_calls", work.c_str()}), 0) << err();
  EXPECT_EQ(err(), "");
  // The program's putenv changed the host process's environment.
  EXPECT_EQ(platform::env_get("QV_FS_DSP_SET"), "from dsp");
  EXPECT_FALSE(std::filesystem::exists(dir / "moved"));
}

TEST_P(FsDspTest, ExitFromBelowMainReportsItsCodeOnce) {
  EXPECT_EQ(run("exit_early", {"exit_early", "3"}), 3);
  std::lock_guard<std::mutex> lock(console.mutex);
  EXPECT_EQ(console.exit_nodes, std::vector<std::int32_t>{kNode});
}

TEST_P(FsDspTest, FsopsExampleInAGivenDirectory) {
  const std::string work = dir.string();
  EXPECT_EQ(run("fsops", {"fsops", work.c_str()}), 0) << err();
  const std::string text = out();
  EXPECT_NE(text.find("made directory " + work + "/fsops.d\n"), std::string::npos) << text;
  EXPECT_NE(text.find("a second mkdir says: file exists\n"), std::string::npos) << text;
  EXPECT_NE(text.find("set FSOPS_GREETING, read back: hello from the DSP\n"), std::string::npos) << text;
  EXPECT_NE(text.find("fsops: all done\n"), std::string::npos) << text;
  EXPECT_FALSE(std::filesystem::exists(dir / "fsops.d"));
}

TEST_P(FsDspTest, FsopsExampleInATemporaryDirectory) {
  EXPECT_EQ(run("fsops", {"fsops"}), 0) << err();
  const std::string text = out();
  const std::string marker = "working in a new directory ";
  const std::size_t at = text.find(marker);
  ASSERT_NE(at, std::string::npos) << text;
  const std::string made = text.substr(at + marker.size(), text.find('\n', at) - at - marker.size());
  EXPECT_EQ(made.rfind("/tmp/qv", 0), 0u) << made;
  EXPECT_FALSE(std::filesystem::exists(made));  // removed again
}

INSTANTIATE_BOTH_BOARDS(FsDspTest);

}  // namespace
