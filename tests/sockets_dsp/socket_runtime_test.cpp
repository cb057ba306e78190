// The DSP side's socket calls and the netecho example on loopback, on simulated
// boards of either byte order, as threads and as child processes. The test host
// of the runtime's tests serves the descriptor, argument and exit requests; the
// socket requests go to the request service itself.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/socket_layer.h"
#include "tests/dsp/request_service_run.h"

namespace {

constexpr std::uint32_t kFirstSocketOpcode = 38, kLastSocketOpcode = 57;
// netecho's server and client each block in a call at times: the message
// server's four threads.
constexpr int kServerThreads = 4;

class SocketRuntime : public dsptest::RequestServiceRun {
 protected:
  SocketRuntime()
      : RequestServiceRun(kFirstSocketOpcode, kLastSocketOpcode, DSP_SOCKET_PROGRAMS_PATH) {}
  // As the library does at its start: Windows Sockets want starting.
  void SetUp() override {
    RequestServiceRun::SetUp();
    ASSERT_TRUE(platform::socket_layer_start());
  }
  void TearDown() override {
    platform::socket_layer_cleanup();
    RequestServiceRun::TearDown();
  }
  std::unique_ptr<dsptest::TestHost> host_for(std::vector<std::string> args) {
    return make_host(std::move(args), kServerThreads);
  }
};

TEST_P(SocketRuntime, EveryCallIsServed) {
  auto host = host_for({"socket_calls"});
  EXPECT_EQ(run(*host, "socket_calls"), 0) << host->err();
  EXPECT_EQ(host->err(), "");
}

TEST_P(SocketRuntime, NetechoExample) {
  auto host = host_for({"netecho"});
  EXPECT_EQ(run(*host, "netecho"), 0) << host->err();
  const std::string text = host->out();
  for (const char* line : {"tcp echo: hello\n", "tcp echo: from the DSP\n", "udp: got \"ping\"",
                           "udp: got \"pong\"", "netecho: all done\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << text;
  }
}

TEST_P(SocketRuntime, NetechoWithMessagesOfItsOwn) {
  auto host = host_for({"netecho", "one", "two words", "x"});
  EXPECT_EQ(run(*host, "netecho"), 0) << host->err();
  const std::string text = host->out();
  for (const char* line : {"tcp echo: one\n", "tcp echo: two words\n", "tcp echo: x\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << text;
  }
}

INSTANTIATE_EVERY_RUN(SocketRuntime);

}  // namespace
