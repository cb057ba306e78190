// The installed tree: cmake --install into a temporary prefix, then the host
// program and DSP program of examples/host built against it with the commands
// of docs/host-programs.md as they stand there (find_package, pkg-config), run
// on a simulated board, and the installed qvrun.
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

  // The indented block after the n-th "runs this block" mark in the docs, its
  // lines joined by newlines, with our prefix for /opt/cruntime.
  std::vector<std::string> documented_block(int n) const {
    std::ifstream in(DOCS_HOST_PROGRAMS);
    std::vector<std::string> lines;
    int marks = 0;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
      if (line.find("<!-- tests/install runs this block") == 0) {
        inside = marks++ == n;
        continue;
      }
      if (!inside) continue;
      if (line.rfind("    ", 0) != 0) break;
      line = line.substr(4);
      for (std::size_t at; (at = line.find("/opt/cruntime")) != std::string::npos;)
        line.replace(at, std::string("/opt/cruntime").size(), prefix_);
      lines.push_back(line);
    }
    return lines;
  }
  // Runs the block in a directory laid out as the top of this tree (examples/host),
  // with cc and cmake as the tests were built with and the preset's flags.
  // Every line but the last must succeed; the last's outcome is returned.
  Outcome run_documented(int n) const {
    std::vector<std::string> block = documented_block(n);
    EXPECT_GE(block.size(), 2u) << "no block " << n << " in " << DOCS_HOST_PROGRAMS;
    if (block.size() < 2) return {};
    std::filesystem::create_directories(root_ + "/top/examples");
    std::filesystem::create_directories(root_ + "/tools");
    std::filesystem::create_symlink(EXAMPLE_HOST_SOURCE, root_ + "/top/examples/host");
    std::ofstream(root_ + "/tools/cc") << "#!/bin/sh\nexec " << C_COMPILER << " " << SANITIZER_FLAGS << " \"$@\"\n";
    std::filesystem::permissions(root_ + "/tools/cc", std::filesystem::perms::owner_all);
    std::filesystem::create_symlink(CMAKE_COMMAND_PATH, root_ + "/tools/cmake");
    if (!std::string(PKG_CONFIG_PATH_TO).empty())
      std::filesystem::create_symlink(PKG_CONFIG_PATH_TO, root_ + "/tools/pkg-config");
    std::string script = "set -e; cd " + root_ + "/top; export PATH=" + root_ + "/tools:$PATH CC=" + root_ +
                         "/tools/cc CXX=" + CXX_COMPILER + " CFLAGS=\"" + SANITIZER_FLAGS + "\" CXXFLAGS=\"" +
                         SANITIZER_FLAGS + "\" LDFLAGS=\"" + SANITIZER_FLAGS + "\"\n";
    for (std::size_t i = 0; i + 1 < block.size(); ++i) script += block[i] + "\n";
    script += "set +e; " + block.back() + "\n";
    return shell(script);
  }
  void expect_greeting(const Outcome& run) const {
    EXPECT_EQ(run.status, 42) << run.output;
    EXPECT_NE(run.output.find("greetings from the board, world, on a little-endian board\n"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("CRunTime : Quarvis # 0 Program Exit Code [2a]\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("host: exit code 42\n"), std::string::npos) << run.output;
  }

  std::string root_, prefix_;
};

TEST_F(InstalledTree, HoldsTheLibraryHeadersProgramsAndPackageFiles) {
  for (const char* file : {"lib/libcruntime.so", "lib/libcruntime.so.0", "lib/libqvman.so", "lib/libqvman.so.0",
                           "share/doc/cruntime/LICENSE", "share/man/man1/qvrun.1", "share/doc/cruntime/docs/host-programs.md", "lib/libqvdsp.a", "lib/libqvdsp_main.a",
                           "lib/libqvsim_port.a", "bin/qvrun", "include/cruntime.h", "include/qvcrt/sim/qvsim.h",
                           "include/qvcrt/sim/qvsim_port.h", "include/qvcrt/sim/qvsim_status.h",
                           "include/qvcrt/dsp/qvdsp.h", "include/qvcrt/dsp/qvdsp_host.h",
                           "lib/cmake/cruntime/cruntimeConfig.cmake", "lib/cmake/cruntime/cruntimeConfigVersion.cmake",
                           "lib/pkgconfig/cruntime.pc", "lib/pkgconfig/qvsim.pc", "lib/pkgconfig/qvdsp.pc",
                           "lib/pkgconfig/qvdsp-main.pc"})
    EXPECT_TRUE(std::filesystem::exists(prefix_ + "/" + file)) << file;
}

TEST_F(InstalledTree, TheExampleBuiltWithFindPackageAsDocumentedRuns) { expect_greeting(run_documented(0)); }

TEST_F(InstalledTree, TheExampleBuiltWithPkgConfigAsDocumentedRunsAlsoThroughTheInstalledQvrun) {
  if (std::string(PKG_CONFIG_PATH_TO).empty()) GTEST_SKIP() << "no pkg-config";
  expect_greeting(run_documented(1));
  if (HasFailure()) return;

  // The installed qvrun finds its libraries from where it lies.
  Outcome run = shell(prefix_ + "/bin/qvrun --big-endian " + root_ + "/top/build/example-pc/greet big");
  EXPECT_EQ(run.status, 42) << run.output;
  EXPECT_NE(run.output.find("greetings from the board, big, on a big-endian board\n"), std::string::npos)
      << run.output;
}

// Where the package cannot enable C++ (found from inside a function), a DSP
// program stops the configuration with one message that says what to do.
TEST_F(InstalledTree, ADspProgramInAProjectWithoutCxxSaysWhatToEnable) {
  const std::string dir = root_ + "/c-only";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/CMakeLists.txt") << "cmake_minimum_required(VERSION 3.20)\nproject(c_only C)\n"
                                            "function(find_it)\n  find_package(cruntime REQUIRED)\nendfunction()\n"
                                            "find_it()\nqvdsp_add_program(greet SOURCES "
                                         << EXAMPLE_HOST_SOURCE << "/greet.c)\n";
  Outcome configure = shell(std::string(CMAKE_COMMAND_PATH) + " -S " + dir + " -B " + dir +
                            "/build -DCMAKE_PREFIX_PATH=" + prefix_);
  EXPECT_NE(configure.status, 0);
  EXPECT_NE(configure.output.find("qvdsp_add_program(greet): the DSP runtime is C++"), std::string::npos)
      << configure.output;
  EXPECT_NE(configure.output.find("enable_language(CXX)"), std::string::npos) << configure.output;
}

}  // namespace
