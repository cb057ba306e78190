// qvrun's command line and settings: usage errors, several programs, session
// options, tracing, and the byte order that boards and library agree on.
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "qvrun_fixture.h"

namespace qvrun_test {
namespace {

// Each settings file in these tests is this header, then kQvmanKey, then value lines. Both
// constants end in a newline, so a value line can be appended directly.
const std::string kRegistryHeader = "Windows Registry Editor Version 5.00\n\n";
const std::string kQvmanKey = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravensys\\Quarvis\\QVMan]\n";

// For true this gives " on a big-endian board". The tests search for it in standard output to
// learn which order the board really ran with, not which one was asked for.
std::string board_line(bool big) { return std::string(" on a ") + (big ? "big" : "little") + "-endian board"; }

// Counts matches that do not overlap, because the search resumes behind each match: "aa" is found
// once in "aaa". The part must not be empty, or the search would never move on.
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The statuses fall into three groups: 125 when qvrun refuses the command line itself, 127 when a
// program is not found, and 126 when a file is there but cannot be run.
TEST_F(QvrunTest, UsageErrorsAreClearAndFail) {
  // The file has to exist, otherwise its case would end in 127 like the missing path instead of
  // 126.
  const std::string not_executable = work_.file("plain.txt", "not a program\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  // Most cases also name a good program, so the faulty option alone can cause the refusal. In the
  // node case, "-n 3" from node 30 would need nodes 30, 31 and 32, one past the last.
  const Case cases[] = {
      {{"--bogus", HELLO_PATH}, 125, "qvrun: unknown option '--bogus'" + kNewline + "Try 'qvrun --help'"},
      {{"-Z", HELLO_PATH}, 125, "qvrun: unknown option '-Z'"},
      {{}, 125, "qvrun: no program to run"},
      {{"--dsp"}, 125, "qvrun: option '--dsp' wants an argument"},
      {{"--node", "32", HELLO_PATH}, 125, "--node wants a whole number from 0 to 31, not '32'"},
      {{"--memory", "1000", HELLO_PATH}, 125, "--memory wants a size from 4K to 1G"},
      {{"-b", "-l", HELLO_PATH}, 125, "--big-endian and --little-endian exclude each other"},
      {{HELLO_PATH, ":"}, 125, "':' must separate two programs"},
      {{"--node", "30", "-n", "3", HELLO_PATH}, 125, "3 programs from node 30 do not fit the nodes 0 to 31"},
      {{work_.path() + "/none"}, 127, work_.path() + "/none: no such file"},
      {{"hello"}, 127, "hello: no such file; --thread runs the program of that name built into qvrun"},
      {{not_executable}, 126, not_executable + ": not an executable file"},
      {{"--thread", "nonesuch"}, 127, "nonesuch: no program of that name is built into qvrun (built in: "},
#if defined(_WIN32)
      // The library reads the registry and writes its lines to the debugger output.
      {{"--settings", work_.path() + "/none.reg", HELLO_PATH}, 125,
       "--settings: on Windows the library reads the registry, not a settings file"},
      {{"--trace", "--trace-file", work_.path() + "/trace.log", HELLO_PATH}, 125,
       "--trace-file: on Windows diagnostic lines go to the debugger output (OutputDebugStringA)"},
#else
      {{"--settings", work_.path() + "/none.reg", HELLO_PATH}, 125, "settings file " + work_.path() + "/none.reg: no such file"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    RunResult r = qvrun(c.args);
    EXPECT_EQ(r.status, c.status);
    // A search rather than a comparison, since several messages are only fragments without the
    // "qvrun: " prefix or the rest of the line.
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Even the cases that name a good program must print nothing here, which shows that it was not
    // run.
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(QvrunTest, HelpAndListGoToStandardOutput) {
  RunResult r = qvrun({"--help"});
  EXPECT_EQ(r.status, 0);
  // rfind with position 0 can only match at the very start, so this tests for a prefix.
  EXPECT_EQ(r.out.rfind("Usage: qvrun [options] PROGRAM [ARGS...]", 0), 0u) << r.out;
  for (const char* option : {"--dsp", "--node", "--big-endian", "--memory", "--copies", "--thread", "--timeout",
                             "--console", "--no-console-io", "--quiet-exit", "--settings", "--trace"})
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  r = qvrun({"--list"});
  EXPECT_EQ(r.status, 0);
  // The newline after the name keeps a longer name that merely begins the same way from passing.
  for (const char* name : {"hello", "cat", "ls", "fsops", "netecho"})
    EXPECT_NE(r.out.find(name + kNewline), std::string::npos) << name;
}

TEST_F(QvrunTest, SeveralProgramsRunOnConsecutiveDspsAndNodes) {
  // "-n 2" applies to each of the three programs, so six programs take nodes 5 to 10, with the two
  // copies of one program side by side.
  RunResult r = qvrun({"--dsp", "2", "--node", "5", "-n", "2", HELLO_PATH, "--exit", "0", ":", HELLO_PATH,
                       "--exit", "6", ":", HELLO_PATH, "--exit", "9"});
  // The first status that is not 0, in command-line order.
  EXPECT_EQ(r.status, 6) << r.err;
  EXPECT_EQ(count_of(r.out, "Hello, world!\n"), 6u);
  // The first element spells out std::pair to fix the type of the list; the braced ones after it
  // convert to that type. Node 7, for example, is the first copy of the second program and so
  // exits with 6.
  for (auto [node, code] : {std::pair{5, 0u}, {6, 0u}, {7, 6u}, {8, 6u}, {9, 9u}, {10, 9u}})
    EXPECT_NE(r.err.find(exit_line(node, code)), std::string::npos) << node;
}

TEST_F(QvrunTest, OnlyTheFirstProgramReadsStandardInput) {
  // With -q the output is the programs' own, so a second "once" could only come from the second
  // cat. That one must also finish without input, or the status would not be 0.
  RunResult r = qvrun(RunRequest{{"-q", CAT_PATH, ":", CAT_PATH}, "once\n"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "once\n");
}

TEST_F(QvrunTest, SessionOptionsReachTheLibrary) {
  // The exit code is not 0, so that the test also sees the status still passed on when the message
  // about it is suppressed. Both streams are searched, as the message must not just move to the
  // other one.
  RunResult r = qvrun({"--quiet-exit", HELLO_PATH, "--exit", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("CRunTime"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("CRunTime"), std::string::npos) << r.err;

  r = qvrun({"--no-console-io", HELLO_PATH, "--exit", "2"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, exit_line(0, 2));  // the exit message is not console output

  // Without a "Console" setting no console is made: the output stays with qvrun.
  r = qvrun({"--console-lines", "40", HELLO_PATH});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Hello, world!\n"), std::string::npos) << r.out;
}

TEST_F(QvrunTest, BoardMemoryComesFromTheOption) {
  // fsops needs room for its paths and blocks; far too little memory fails it
  // inside the program, not in qvrun.
  RunResult r = qvrun({"--memory", "64K", FSOPS_PATH, work_.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  // 1G is the upper end of the range that --memory accepts, so the limit itself has to work.
  r = qvrun({"--memory", "1G", "--dsp", "3", HELLO_PATH});
  EXPECT_EQ(r.status, 0) << r.err;
}

#if !defined(_WIN32)
// On Linux the settings are a file of the user's, which qvrun lays over its own.

TEST_F(QvrunTest, TraceLinesGoToStandardErrorOrTheTraceFile) {
  // -q drops the exit message, which leaves the trace as what is expected on standard error.
  RunResult r = qvrun({"--trace", "-q", HELLO_PATH});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("[WriteFunc#"), std::string::npos) << r.err;       // the library's trace
  EXPECT_NE(r.err.find("hostcomm("), std::string::npos) << r.err;         // the message server's lines
  EXPECT_EQ(r.out.find("[WriteFunc"), std::string::npos);

  const std::string file = work_.path() + "/trace.log";
  r = qvrun({"--trace", "--trace-file", file, "-q", HELLO_PATH});
  EXPECT_EQ(r.status, 0);
  // Nothing may be left here: -q removes the exit message and the trace file takes the trace
  // lines.
  EXPECT_EQ(r.err, "");
  // Read only after qvrun has ended, when its lines have been written.
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("[WriteFunc#"), std::string::npos);
}

// Of the values tried, only 1 gives little-endian boards; 0 and 2 both give big-endian ones.
// Without a file, or with the key but no value, the boards are little-endian.
TEST_F(QvrunTest, BoardsTakeTheSettingsByteOrderWithoutAnOption) {
  struct Case {
    const char* name;
    std::string file;  // empty: no settings file
    bool big;
  };
  // Builds UTF-16LE by hand: the byte order mark FF FE, then each character followed by a zero
  // byte, so 'W' becomes 57 00. This works only because the text is plain ASCII. The braced list
  // appends the zero byte too, where a C string would stop at it.
  const std::string utf16_big = [] {
    std::string text = "\xff\xfe";
    for (char c : kRegistryHeader + kQvmanKey + "\"DefaultEndianness\"=dword:00000000\n") text += {c, '\0'};
    return text;
  }();
  const Case cases[] = {
      {"no file", "", false},
      {"big", kRegistryHeader + kQvmanKey + "\"DefaultEndianness\"=dword:00000000\n", true},
      {"little", kRegistryHeader + kQvmanKey + "\"DefaultEndianness\"=dword:00000001\n", false},
      {"other than 1", kRegistryHeader + kQvmanKey + "\"DefaultEndianness\"=dword:00000002\n", true},
      {"key without the value", kRegistryHeader + kQvmanKey, false},
      {"UTF-16LE", utf16_big, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args;
    if (!c.file.empty()) args = {"--settings", work_.file("settings.reg", c.file)};
    // Options have to come before the program's path, as what follows the path is passed to the
    // program.
    args.insert(args.end(), {"-q", HELLO_PATH});
    RunResult r = qvrun(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(board_line(c.big)), std::string::npos) << r.out;
  }
}

// The file asks for little-endian boards and the option for big-endian ones. The option wins, but
// the run goes on with a note that names the file and its value.
TEST_F(QvrunTest, AnOptionOverridesTheSettingsOrderAndSaysSo) {
  const std::string file =
      work_.file("settings.reg", kRegistryHeader + kQvmanKey + "\"DefaultEndianness\"=dword:00000001\n");
  RunResult r = qvrun({"--settings", file, "--big-endian", "-q", HELLO_PATH});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(board_line(true)), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("qvrun: note: settings file " + file + " sets \"DefaultEndianness\" to 1"), std::string::npos)
      << r.err;

  // Agreeing settings: nothing to say.
  r = qvrun({"--settings", file, "--little-endian", "-q", HELLO_PATH});
  // An empty stream proves that there was no note only because -q also keeps the exit message
  // away.
  EXPECT_EQ(r.err, "");
}

#endif

// The variable asks for big-endian while no option does. The board must stay little-endian, and
// qvrun warns about the variable instead of refusing the run.
TEST_F(QvrunTest, TheSimulatorsByteOrderVariableCannotMakeThemDisagree) {
  RunRequest request{{"-q", HELLO_PATH}};
  request.environment = {"QVSIM_BYTE_ORDER=big"};
  RunResult r = qvrun(request);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(board_line(false)), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("qvrun: warning: QVSIM_BYTE_ORDER"), std::string::npos) << r.err;
}

#if !defined(_WIN32)
TEST_F(QvrunTest, OtherSettingsOfTheFileStayInForce) {
  // QVCRTDebug from the user's file still turns the library's trace on.
  const std::string file = work_.file(
      "settings.reg", kRegistryHeader + kQvmanKey + "\"QVCRTDebug\"=dword:00000001\n\"DefaultEndianness\"=dword:1\n");
  // There is no --trace here, so trace lines can only come from the file's setting. The option
  // overrides the byte order in the same file and must leave the other value alone.
  RunResult r = qvrun({"--settings", file, "--big-endian", "-q", HELLO_PATH});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("[WriteFunc#"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find(board_line(true)), std::string::npos) << r.out;
}

#else
// On Windows the library reads the machine's registry itself, which qvrun
// leaves as it is.

// "DefaultEndianness" as the library reads it; nullopt when it is not set.
std::optional<DWORD> registry_endianness() {
  // size goes in as the room in value and comes back as the number of bytes stored.
  DWORD value = 0, size = sizeof value;
  // The flag admits only a DWORD, so a value of another type yields nullopt, just like a missing
  // key or value.
  if (::RegGetValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dravensys\\Quarvis\\QVMan", "DefaultEndianness",
                     RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return value;
}

TEST_F(QvrunTest, BoardsTakeTheRegistrysByteOrderAndADisagreeingOptionIsRefused) {
  // A value that is not set counts as 1, which means little-endian. With any other value the
  // expectations below would not hold, so the test is skipped.
  if (registry_endianness().value_or(1) != 1) GTEST_SKIP() << "this machine's registry asks for big-endian boards";
  for (const char* option : {"", "--little-endian"}) {
    SCOPED_TRACE(option);
    std::vector<std::string> args;
    // The empty string stands for no option and must not be passed on, since it would become an
    // argument of its own.
    if (option[0] != '\0') args.push_back(option);
    args.insert(args.end(), {"-q", HELLO_PATH});
    RunResult r = qvrun(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(board_line(false)), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
  // Boards the library would misread are not started.
  RunResult r = qvrun({"--big-endian", "-q", HELLO_PATH});
  EXPECT_EQ(r.status, 125);
  EXPECT_EQ(r.out, "");
  // The message quotes the registry's state. After the skip above this can only be "1" or "not
  // set".
  const std::string value = registry_endianness() ? std::to_string(*registry_endianness()) : "not set";
  EXPECT_NE(r.err.find("the registry's \"DefaultEndianness\" (HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravensys\\Quarvis\\"
                       "QVMan) is " + value + ", so the library expects little-endian boards; big-endian ones need "
                       "the value set to 0"),
            std::string::npos)
      << r.err;
}
#endif

// The open input keeps cat waiting until its two seconds are up, which gives status 124. The
// second run exits with 5, so neither result can be mistaken for the other.
TEST_F(QvrunTest, QvrunsSideBySideKeepApart) {
  // Both use DSP 0 and node 0; the second runs while the first still waits for
  // input, until its time-out.
  RunRequest waiting{{"-q", "--timeout", "2", CAT_PATH}};
  waiting.keep_input_open = true;
  std::thread first([&] { EXPECT_EQ(qvrun(waiting).status, 124); });
  // Gives the first run time to start, and leaves most of its two seconds for the second to
  // overlap with it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  RunResult r = qvrun({"-q", HELLO_PATH, "--exit", "5"});
  // The thread uses waiting by reference and must be joined before the test returns, as destroying
  // a joinable std::thread ends the whole process. The checks before this point must therefore not
  // be of the ASSERT kind, which return early.
  first.join();
  EXPECT_EQ(r.status, 5) << r.err;
}

}  // namespace
}  // namespace qvrun_test
