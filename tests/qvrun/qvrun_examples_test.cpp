// Every example through qvrun, as a child process and as a thread of qvrun, on
// little- and big-endian boards: its output and qvrun's exit status.
#include <filesystem>
#include <set>
#include <sstream>

#include "qvrun_fixture.h"

namespace qvrun_test {
namespace {

// Collects lines without their newline; order and repeats are lost, so callers can compare
// listings whose order the host decides. A last line without a newline still counts.
std::set<std::string> lines_of(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  return lines;
}

// The count of 5 includes argv[0], which is the program's path when it runs as a process and the
// built-in name when it runs as a thread.
TEST_P(QvrunVariant, HelloGreetsAndExitsWithTheCodeAskedFor) {
  const std::string name = program_name("hello", HELLO_PATH);
  RunResult r = qvrun(command("hello", HELLO_PATH, {"--exit", "3", "world", "DSP"}));
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.out, "Hello, world!\nHello, DSP!\n"
                   "hello: 5 arguments on a " + std::string(big() ? "big" : "little") +
                       "-endian board; exit code 3 (0x3)\n"
                       "  argv[0] = \"" + name + "\"\n"
                       "  argv[1] = \"--exit\"\n  argv[2] = \"3\"\n  argv[3] = \"world\"\n  argv[4] = \"DSP\"\n");
  // Redirected output is the program's alone; the exit message goes to standard error.
  EXPECT_EQ(r.err, exit_line(0, 3));
}

TEST_P(QvrunVariant, HelloExitCodesBecomeStatuses) {
  struct Case {
    const char* code;
    int status;
    unsigned reported;
  };
  // A code outside 0..255 must not read as success once the OS keeps 8 bits of it.
  const Case cases[] = {{"0", 0, 0}, {"255", 255, 0xff}, {"256", 255, 0x100}, {"-1", 255, 0xffffffff}};
  // The exit line must still show all 32 bits while the status is clamped: 256 gives status 255
  // but prints 100, and -1 prints ffffffff.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    RunResult r = qvrun(command("hello", HELLO_PATH, {"--exit", c.code}));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, exit_line(0, c.reported));
  }
}

TEST_P(QvrunVariant, CatCopiesFilesAndStandardInput) {
  const std::string first = work_.file("first.txt", "one\ntwo\n");
  // The length of 4 is needed: the literal starts with a NUL, so without it the string would be
  // empty. NUL, 0xff and CR LF show whether cat alters bytes on the way.
  const std::string second = work_.file("second.bin", std::string("\x00\xff\r\n", 4));
  RunResult r = qvrun(RunRequest{command("cat", CAT_PATH, {"-q", first, "-", second}), "typed\nlines\n"});
  // -q is cat's argument here, not qvrun's: options end at the program.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cat: -q: no such file or directory"), std::string::npos) << r.err;

  std::vector<std::string> args = command("cat", CAT_PATH, {first, "-", second});
  // qvrun's own option has to go in front of the whole command, because command() puts its
  // arguments after the program, where they belong to cat.
  args.insert(args.begin(), "--quiet-exit");
  r = qvrun(RunRequest{args, "typed\nlines\n"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Output follows the argument order, with the typed input in the place of "-".
  EXPECT_EQ(r.out, "one\ntwo\ntyped\nlines\n" + std::string("\x00\xff\r\n", 4));
}

TEST_P(QvrunVariant, CatReportsAFileItCannotOpenAndGoesOn) {
  const std::string present = work_.file("present.txt", "here\n");
  const std::string missing = work_.path() + "/missing.txt";
  RunResult r = qvrun(command("cat", CAT_PATH, {missing, present}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "here\n");
  // Compared whole, so cat's message must come before the exit line and nothing else may be
  // written to standard error.
  EXPECT_EQ(r.err, "cat: " + missing + ": no such file or directory\n" + exit_line(0, 1));
}

TEST_P(QvrunVariant, LsListsADirectory) {
  work_.file("alpha", "");
  work_.file("beta.txt", "b");
  std::filesystem::create_directory(work_.path() + "/gamma");
  RunResult r = qvrun(command("ls", LS_PATH, {work_.path()}));
  EXPECT_EQ(r.status, 0) << r.err;
  // If the output holds no CR LF, find() gives npos and substr() keeps all of it.
  const std::string listing = r.out.substr(0, r.out.find("\r\n"));
  // The sets must be equal, so an extra entry such as "." fails as surely as a missing one.
  EXPECT_EQ(lines_of(listing), (std::set<std::string>{"alpha", "beta.txt", "gamma"}));

  r = qvrun(command("ls", LS_PATH, {work_.path() + "/none"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ls: cannot open directory"), std::string::npos) << r.err;
}

TEST_P(QvrunVariant, FsopsWorksInTheDirectoryGiven) {
  RunResult r = qvrun(command("fsops", FSOPS_PATH, {work_.path()}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("made directory " + work_.path() + "/fsops.d\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("fsops: all done\n"), std::string::npos) << r.out;
  // The output above shows that the directory was made; this shows that the program also removed
  // it.
  EXPECT_FALSE(std::filesystem::exists(work_.path() + "/fsops.d"));
}

TEST_P(QvrunVariant, NetechoTalksToItselfOverLoopback) {
  RunResult r = qvrun(command("netecho", NETECHO_PATH, {"ping", "pong pong"}));
  EXPECT_EQ(r.status, 0) << r.err;
  // The second argument contains a space and must come back as one line, directly after the first
  // echo.
  EXPECT_NE(r.out.find("tcp echo: ping\ntcp echo: pong pong\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("udp: got \"pong\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("netecho: all done\n"), std::string::npos) << r.out;
}

// Each test above runs once per variant: four on a POSIX host, two on Windows.
INSTANTIATE_TEST_SUITE_P(Qvrun, QvrunVariant, kAllVariants, variant_name);

}  // namespace
}  // namespace qvrun_test
