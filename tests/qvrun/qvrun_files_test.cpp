// A DSP program's host files through qvrun: text mode and the switch to
// untranslated mode, and opens that deny nothing to other opens.
#include <fstream>
#include <sstream>

#include "qvrun_fixture.h"

namespace qvrun_test {
namespace {

class QvrunFiles : public QvrunTest, public ::testing::WithParamInterface<Order> {};

std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_P(QvrunFiles, TextModeUntilTheSwitchAndSharedOpens) {
  const std::string path = work_.path() + "/text.txt";
  RunResult r = qvrun({order_option(GetParam()), "-q", TEXTFILE_PATH, path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("previous mode 4000\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("opened again while open: yes\n"), std::string::npos) << r.out;
#if defined(_WIN32)
  // Line ends written in text mode are CR LF; after the switch they stay bare.
  EXPECT_EQ(bytes_of(path), "a\r\nb\r\nc\n");
#else
  // A POSIX host has no translation: the switch changes nothing in the data.
  EXPECT_EQ(bytes_of(path), "a\nb\nc\n");
#endif
  // Read in text mode, CR LF becomes LF again.
  EXPECT_NE(r.out.find("read back 6 bytes: 61 0a 62 0a 63 0a\n"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Qvrun, QvrunFiles, kAllOrders, order_name);

}  // namespace
}  // namespace qvrun_test
