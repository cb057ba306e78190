// The examples unchanged inside a sandbox (--sandbox DIR: a root, loopback
// only, an environment of each program's own), and the confinement options
// in qvrun's help. The policy reaches the library through qvrun's private
// settings copy, which only the Linux host has.
#include <filesystem>
#include <fstream>

#include "qvrun_fixture.h"

namespace qvrun_test {
namespace {

TEST_F(QvrunTest, HelpListsTheConfinementOptions) {
  RunResult r = qvrun({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* option : {"--root", "--read-only", "--network=", "--private-env", "--sandbox"})
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  r = qvrun({"--network=everywhere", "x"});
  EXPECT_EQ(r.status, 125);
  EXPECT_NE(r.err.find("--network wants all, loopback or none"), std::string::npos) << r.err;
}

#if !defined(_WIN32)
TEST_P(QvrunVariant, ExamplesRunUnchangedInsideASandbox) {
  const std::string box = work_.path() + "/box";
  const std::string outside = work_.file("outside.txt", "outside\n");
  auto sandboxed = [&](const std::string& example, const std::string& path, std::vector<std::string> args) {
    std::vector<std::string> full = command(example, path, std::move(args));
    full.insert(full.begin(), {"--sandbox", box});
    return qvrun(full);
  };
  RunResult r = sandboxed("hello", HELLO_PATH, {"--exit", "0", "box"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Hello, box!\n"), std::string::npos) << r.out;

  // fsops in a temporary directory: the sandbox's /tmp.
  r = sandboxed("fsops", FSOPS_PATH, {});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("fsops: all done\n"), std::string::npos) << r.out;
  EXPECT_TRUE(std::filesystem::is_directory(box + "/tmp"));

  std::ofstream(box + "/inside.txt") << "inside\n";
  r = sandboxed("cat", CAT_PATH, {"/inside.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("inside\n", 0), 0u) << r.out;
  // The file beside the sandbox is not there for the program.
  r = sandboxed("cat", CAT_PATH, {outside});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no such file or directory"), std::string::npos) << r.err;
  r = sandboxed("cat", CAT_PATH, {"../outside.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("permission denied"), std::string::npos) << r.err;

  r = sandboxed("ls", LS_PATH, {"/"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("inside.txt"), std::string::npos) << r.out;

  // Loopback is what netecho uses.
  r = sandboxed("netecho", NETECHO_PATH, {"ping"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("netecho: all done\n"), std::string::npos) << r.out;
}

TEST_F(QvrunTest, ReadOnlyRootRefusesWritesAndARootMustExist) {
  const std::string file = work_.file("kept.txt", "kept\n");
  RunResult r = qvrun({"--root", work_.path(), "--read-only", "--thread", "fsops", "/"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("fsops: mkdir failed: permission denied"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("node 0: mkdir refused: files are read-only\n"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(work_.path() + "/fsops.d"));
  r = qvrun({"--root", work_.path() + "/none", "--thread", "hello"});
  EXPECT_EQ(r.status, 125);
  EXPECT_NE(r.err.find("--root " + work_.path() + "/none: not a directory"), std::string::npos) << r.err;
}

TEST_F(QvrunTest, APolicyTheLibraryCannotUnderstandRefusesTheSession) {
  // The session is not made: the program never runs with less confinement
  // than its settings meant.
  const std::string settings =
      work_.file("policy.reg", std::string("Windows Registry Editor Version 5.00\n\n") +
                                   "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravensys\\Quarvis\\QVMan\\Policy\\0]\n"
                                   "\"Files\"=\"maybe\"\n");
  RunResult r = qvrun({"--settings", settings, "--thread", "hello"});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out.find("Hello"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("node 0: policy settings: node 0: \"Files\" is \"maybe\"; the session is refused"),
            std::string::npos)
      << r.err;
}
#endif

}  // namespace
}  // namespace qvrun_test
