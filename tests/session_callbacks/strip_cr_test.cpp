// CR LF pairs in console input become LF, in one forward pass.
#include "session_fixture.h"

#include <string>

#include <gtest/gtest.h>

#include "session/trace.h"

namespace {

struct StripCase {
  std::string in;
  std::string out;
};

TEST(CrtStripCR, CollapsesPairsInOneForwardPass) {
  const StripCase cases[] = {
      {"abc\r\n", "abc\n"},
      {"\r\n\r\n", "\n\n"},
      {"\r\r\n", "\r\n"},  // the first CR was passed before the pair collapsed
      {"abc\r", "abc\r"},  // the byte after the data is never looked at
      {"\r", "\r"},
      {"\n\r", "\n\r"},
      {"a\r\nb\r\nc", "a\nb\nc"},
      {"\r\n\r", "\n\r"},
      {"", ""},
      {"plain", "plain"},
  };
  for (const StripCase& c : cases) {
    std::string buffer = c.in + "\n";  // a byte beyond the count that must stay out of it
    std::uint32_t count = session::CrtStripCR(buffer.data(), static_cast<std::uint32_t>(c.in.size()));
    EXPECT_EQ(buffer.substr(0, count), c.out) << "input of " << c.in.size() << " bytes";
  }
}

}  // namespace
