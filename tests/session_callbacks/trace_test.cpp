// Trace lines and console prints stay inside their 1024-byte buffers.
#include "session_fixture.h"

#include <string>

#include <gtest/gtest.h>

#include "session/trace.h"

namespace {

TEST(CrtTrace, WritesTheTextThenALineFeedAsTwoOutputs) {
  crt_test::TraceRecorder trace;
  // The result counts the text without the line feed: "[CloseFunc|Handle:2a]" is 21 characters.
  EXPECT_EQ(session::CrtTrace("[CloseFunc|Handle:%x]", 0x2au), 21);
  EXPECT_EQ(trace.outputs(), (std::vector<std::string>{"[CloseFunc|Handle:2a]", "\n"}));
}

TEST(CrtTrace, CutsLongTextAt1023Characters) {
  crt_test::TraceRecorder trace;
  std::string long_path(5000, 'p');
  // 1023 is the 1024-byte buffer less its terminating zero. The cut falls inside the path, so the
  // flags and mode are lost, but the line feed still follows as its own output.
  EXPECT_EQ(session::CrtTrace("[OpenFunc|PathName:%s|Flags:%x|Mode:%x]", long_path.c_str(), 0u, 0u), 1023);
  auto outputs = trace.outputs();
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[0].size(), 1023u);
  EXPECT_EQ(outputs[0].substr(0, 19), "[OpenFunc|PathName:");
  EXPECT_EQ(outputs[1], "\n");
}

TEST(CrtConsolePrint, WritesOnceAndCutsLongText) {
  crt_test::Pipe pipe;
  EXPECT_EQ(session::CrtConsolePrint(pipe.write_end, "# %d [%x]\n", 2, 0x1fu), 9);
  EXPECT_EQ(pipe.drain(), "# 2 [1f]\n");
  std::string long_text(3000, 't');
  EXPECT_EQ(session::CrtConsolePrint(pipe.write_end, "%s", long_text.c_str()), 1023);
  EXPECT_EQ(pipe.drain(), std::string(1023, 't'));
}

TEST(CrtConsolePrint, IgnoresAFailedWrite) {
  errno = 0;
  // The result is the length of the formatted text, not of what was written, so "text" gives 4
  // even on handle -1, and errno stays as it was.
  EXPECT_EQ(session::CrtConsolePrint(-1, "text"), 4);
  EXPECT_EQ(errno, 0);
}

}  // namespace
