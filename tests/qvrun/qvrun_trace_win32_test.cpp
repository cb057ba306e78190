// qvrun --trace on Windows: the message server's lines go to the debugger
// output, caught here as a debugger catches them; qvrun's streams stay clean.
// A program of its own, run serially, since the debug-output buffer is the
// session's.
#include "qvrun_fixture.h"
#include "tests/win32/debugger_capture.h"

namespace qvrun_test {
namespace {

constexpr int kWaitMs = 10000;
constexpr const char* kInitLine = "):QV1IF_init()\n";  // after "hostcomm(PID"

TEST_F(QvrunTest, TraceLinesGoToTheDebuggerOutput) {
  win32test::DebuggerCapture capture(win32test::DebuggerCapture::From::any_process);
  ASSERT_TRUE(capture.ok());
  RunResult r = qvrun({"--trace", "-q", HELLO_PATH});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // the callback trace follows the registry's "QVCRTDebug"
  EXPECT_EQ(r.out.find("hostcomm("), std::string::npos) << r.out;
  EXPECT_TRUE(capture.wait_for("hostcomm(", kWaitMs)) << capture.text();
  EXPECT_TRUE(capture.wait_for(kInitLine, kWaitMs)) << capture.text();
}

TEST_F(QvrunTest, WithoutTraceTheMessageServerIsSilent) {
  win32test::DebuggerCapture capture(win32test::DebuggerCapture::From::any_process);
  ASSERT_TRUE(capture.ok());
  RunResult r = qvrun({"-q", HELLO_PATH});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(capture.text().find("hostcomm("), std::string::npos) << capture.text();
}

}  // namespace
}  // namespace qvrun_test
