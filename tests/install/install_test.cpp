// The installed tree: cmake --install into a temporary prefix, then a host
// program and a DSP program built against it as a user would (find_package,
// pkg-config), run on a simulated board, and the installed qvrun.
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace {

struct Outcome {
  int status = -1;
  std::string output;  // standard output and error together
};

// Runs a shell command, bounded in time.
Outcome shell(const std::string& command) {
  Outcome o;
  FILE* pipe = ::popen(("timeout 240 sh -c '" + command + "' 2>&1").c_str(), "r");
  if (pipe == nullptr) return o;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) o.output.append(buffer, n);
  int status = ::pclose(pipe);
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return o;
}

class InstalledTree : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "qvcrt-install-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    prefix_ = root_ + "/prefix";
    // The programs run with settings of their own and events apart from others'.
    ::setenv("QVCRT_CONFIG_DIR", root_.c_str(), 1);
    ::setenv("QVCRT_REGISTRY", "", 1);
    ::setenv("QV_EVENT_NAMESPACE", ("install" + std::to_string(::getpid())).c_str(), 1);
    Outcome install = shell(std::string(CMAKE_COMMAND_PATH) + " --install " + BUILD_TREE + " --prefix " + prefix_);
    ASSERT_EQ(install.status, 0) << install.output;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  std::string pkg_config(const std::string& packages) const {
    return std::string("PKG_CONFIG_PATH=") + prefix_ + "/lib/pkgconfig " + PKG_CONFIG_PATH_TO + " --cflags --libs " +
           packages;
  }
  // Builds the consumer's host and DSP program with pkg-config into `dir`.
  void build_with_pkg_config(const std::string& dir) const {
    if (std::string(PKG_CONFIG_PATH_TO).empty()) GTEST_SKIP() << "no pkg-config";
    std::filesystem::create_directories(dir);
    const std::string flags = std::string(SANITIZER_FLAGS) + " -Wl,-rpath," + prefix_ + "/lib ";
    Outcome host = shell(std::string(C_COMPILER) + " -std=c11 -Wall -Werror " + flags + CONSUMER_SOURCE +
                         "/host.c -o " + dir + "/host $(" + pkg_config("cruntime qvsim") + ")");
    ASSERT_EQ(host.status, 0) << host.output;
    Outcome greet = shell(std::string(C_COMPILER) + " -std=c11 -Wall -Werror " + flags + CONSUMER_SOURCE +
                          "/greet.c -o " + dir + "/greet $(" + pkg_config("qvdsp-main") + ")");
    ASSERT_EQ(greet.status, 0) << greet.output;
  }

  std::string root_, prefix_;
};

TEST_F(InstalledTree, HoldsTheLibraryHeadersProgramsAndPackageFiles) {
  for (const char* file : {"lib/libcruntime.so", "lib/libcruntime.so.0", "lib/libqvman.so", "lib/libqvman.so.0",
                           "share/doc/cruntime/LICENSE", "share/doc/cruntime/docs/host-programs.md", "lib/libqvdsp.a", "lib/libqvdsp_main.a",
                           "lib/libqvsim_port.a", "bin/qvrun", "include/cruntime.h", "include/qvcrt/sim/qvsim.h",
                           "include/qvcrt/sim/qvsim_port.h", "include/qvcrt/sim/qvsim_status.h",
                           "include/qvcrt/dsp/qvdsp.h", "include/qvcrt/dsp/qvdsp_host.h",
                           "lib/cmake/cruntime/cruntimeConfig.cmake", "lib/cmake/cruntime/cruntimeConfigVersion.cmake",
                           "lib/pkgconfig/cruntime.pc", "lib/pkgconfig/qvsim.pc", "lib/pkgconfig/qvdsp.pc",
                           "lib/pkgconfig/qvdsp-main.pc"})
    EXPECT_TRUE(std::filesystem::exists(prefix_ + "/" + file)) << file;
}

TEST_F(InstalledTree, AProjectBuiltWithFindPackageRunsItsDspProgram) {
  const std::string build = root_ + "/consumer-build";
  const std::string flags = SANITIZER_FLAGS;
  Outcome configure = shell(std::string(CMAKE_COMMAND_PATH) + " -S " + CONSUMER_SOURCE + " -B " + build +
                            " -DCMAKE_PREFIX_PATH=" + prefix_ + " -DCMAKE_C_COMPILER=" + C_COMPILER +
                            " -DCMAKE_CXX_COMPILER=" + CXX_COMPILER + " \"-DCMAKE_C_FLAGS=" + flags +
                            "\" \"-DCMAKE_CXX_FLAGS=" + flags + "\" \"-DCMAKE_EXE_LINKER_FLAGS=" + flags + "\"");
  ASSERT_EQ(configure.status, 0) << configure.output;
  Outcome compile = shell(std::string(CMAKE_COMMAND_PATH) + " --build " + build);
  ASSERT_EQ(compile.status, 0) << compile.output;
  Outcome run = shell(build + "/host " + build + "/greet world");
  EXPECT_EQ(run.status, 42) << run.output;
  EXPECT_NE(run.output.find("greetings from the installed runtime, world, on a little-endian board\n"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("CRunTime : Quarvis # 0 Program Exit Code [2a]\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("host: exit code 42\n"), std::string::npos) << run.output;
}

TEST_F(InstalledTree, ProgramsBuiltWithPkgConfigRunAlsoThroughTheInstalledQvrun) {
  const std::string dir = root_ + "/pkg-config-build";
  build_with_pkg_config(dir);
  if (HasFatalFailure() || IsSkipped()) return;
  Outcome run = shell(dir + "/host " + dir + "/greet there");
  EXPECT_EQ(run.status, 42) << run.output;
  EXPECT_NE(run.output.find("greetings from the installed runtime, there"), std::string::npos) << run.output;

  // The installed qvrun finds its libraries from where it lies.
  run = shell(prefix_ + "/bin/qvrun --big-endian " + dir + "/greet big");
  EXPECT_EQ(run.status, 42) << run.output;
  EXPECT_NE(run.output.find("greetings from the installed runtime, big, on a big-endian board\n"),
            std::string::npos)
      << run.output;
}

}  // namespace
