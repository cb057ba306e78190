// DSP programs that make socket calls, run as threads on a simulated board of
// either byte order and served by the real message server and request service.
// The programs' sockets are real loopback sockets.
#include <string>

#include "tests/served_board/served_board.h"

namespace {

std::int32_t write_func(std::uint32_t handle, const void* buffer, std::uint32_t count) {
  return served::write_console(handle, buffer, count) ? static_cast<std::int32_t>(count) : -1;
}

class SocketsDspTest : public served::ServedBoardTest {
 protected:
  CrtCallbacks callbacks() override {
    CrtCallbacks callbacks;
    callbacks.WriteFunc = write_func;
    callbacks.ExitCodeFunc = served::exit_code_func;
    return callbacks;
  }
};

TEST_P(SocketsDspTest, EveryCallIsServed) {
  EXPECT_EQ(run("socket_calls", {"socket_calls"}), 0) << err();
  EXPECT_EQ(err(), "");
}

TEST_P(SocketsDspTest, NetechoExample) {
  EXPECT_EQ(run("netecho", {"netecho"}), 0) << err();
  const std::string text = out();
  for (const char* line : {"tcp echo: hello\n", "tcp echo: from the DSP\n", "udp: got \"ping\"",
                           "udp: got \"pong\"", "netecho: all done\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << text;
  }
}

TEST_P(SocketsDspTest, NetechoWithMessagesOfItsOwn) {
  EXPECT_EQ(run("netecho", {"netecho", "one", "two words", "x"}), 0) << err();
  const std::string text = out();
  for (const char* line : {"tcp echo: one\n", "tcp echo: two words\n", "tcp echo: x\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << text;
  }
}

INSTANTIATE_BOTH_BOARDS(SocketsDspTest);

}  // namespace
