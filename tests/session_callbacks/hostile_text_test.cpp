// DSP text in trace lines: each control character and each byte of 0x7F and
// above is written as an escape, so a path can neither end its line nor forge the
// next one; printable text, backslashes included, is written as it is.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/printable_text.h"
#include "session/host_io_callbacks.h"
#include "tests/session_callbacks/session_fixture.h"

namespace {

// One row of the table that the open, library and stat tests share: `text` is what the callback
// receives through c_str(), so it must hold no zero byte, and `shown` is what the trace line must
// hold for it.
struct HostileText {
  const char* what;
  std::string text;
  std::string shown;
};

const std::vector<HostileText>& hostile_texts() {
  // Line feed, carriage return and tab take the letter form; other escaped bytes become \x and two
  // upper-case hex digits, one escape per byte, so the two bytes C3 A9 give \xC3\xA9.
  static const std::vector<HostileText> cases = {
      {"line end forging a line", "/x\nhostcomm(1):qv1if_serve(fake)", "/x\\nhostcomm(1):qv1if_serve(fake)"},
      {"carriage return", "/x\rover", "/x\\rover"},
      {"tab", "/a\tb", "/a\\tb"},
      {"terminal escape", "/x\x1b]0;title\x07", "/x\\x1B]0;title\\x07"},
      {"delete", "/x\x7f", "/x\\x7F"},
      {"bytes above 0x7F", "/caf\xc3\xa9\xff", "/caf\\xC3\\xA9\\xFF"},
      {"backslash kept", "C:\\dir\\n", "C:\\dir\\n"},
      {"plain", "/tmp/plain-name", "/tmp/plain-name"},
  };
  return cases;
}

TEST(HostileText, EveryKindIsEscapedInTheOpenTraceLine) {
  for (const HostileText& c : hostile_texts()) {
    SCOPED_TRACE(c.what);
    crt_test::TraceRecorder trace;
    // No name in the table may exist on the test machine: the open has to fail, yet its line is
    // traced all the same.
    EXPECT_EQ(OpenFunc(c.text.c_str(), 0, 0), -1);
    const auto o = trace.outputs();
    ASSERT_EQ(o.size(), 2u);
    EXPECT_EQ(o[0], "[OpenFunc|PathName:" + c.shown + "|Flags:0|Mode:0]");
    EXPECT_EQ(o[1], "\n");
  }
}

TEST(HostileText, LibraryAndStatNamesAreEscapedToo) {
  for (const HostileText& c : hostile_texts()) {
    SCOPED_TRACE(c.what);
    crt_test::TraceRecorder trace;
    EXPECT_EQ(OpenDLLFunc(c.text.c_str()), -1);
    platform::HostStat stat{};
    EXPECT_EQ(StatFunc(c.text.c_str(), &stat), -1);
    const auto o = trace.outputs();
    ASSERT_GE(o.size(), 2u);
    EXPECT_EQ(o[0], "[OpenDLLFunc|FileName:" + c.shown + "]");
    // The pointer printed after pStat varies from run to run, so only the text before it is
    // compared; the last output is the line feed, hence size() - 2.
    const std::string stat_line = "[StatFunc|FileName:" + c.shown + "|pStat:";
    EXPECT_EQ(o[o.size() - 2].substr(0, stat_line.size()), stat_line);
    for (const std::string& piece : o) EXPECT_EQ(piece.find('\n'), piece == "\n" ? 0 : std::string::npos) << piece;
  }
}

TEST(HostileText, LongTextIsCutBetweenEscapes) {
  const std::string text(2000, '\n');
  const std::string shown = platform::PrintableText(text.c_str()).c_str();
  // 2000 line feeds would need 4000 characters. A full buffer made up of whole pairs shows that
  // the cut splits no escape.
  EXPECT_EQ(shown.size(), platform::PrintableText::kCapacity);
  for (std::size_t i = 0; i < shown.size(); i += 2) EXPECT_EQ(shown.substr(i, 2), "\\n");
  EXPECT_STREQ(platform::PrintableText(nullptr).c_str(), "");
}

}  // namespace
