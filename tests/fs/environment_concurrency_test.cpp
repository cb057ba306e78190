// Four server threads serve HC_GETENV and HC_PUTENV at once, for two nodes,
// while the host thread reads its own settings variables: no data race (run
// under ThreadSanitizer), and every lookup sees a whole value.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/config.h"
#include "platform/environment.h"
#include "tests/common/portable.h"
#include "tests/rpcserv/fake_node.h"

namespace {

using fake::DspMemory;

constexpr std::uint32_t kGetenv = 9;
constexpr std::uint32_t kPutenv = 30;
constexpr int kServers = 4;
constexpr int kRounds = 200;

class EnvironmentConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RPCServ_reset();
    RPCServ_init(fake::recording_callbacks());
    testenv::set("QV_FS_RACE", "v0");
  }
  void TearDown() override {
    testenv::unset("QV_FS_RACE");
    for (int s = 0; s < kServers; ++s) {
      for (int i = 0; i < kRounds; ++i) testenv::unset(variable(s, i).c_str());
    }
    RPCServ_reset();
  }
  // New names grow the environment, so that setting one moves the table.
  static std::string variable(int server, int round) {
    return "QV_FS_RACE_" + std::to_string(server) + "_" + std::to_string(round);
  }
  static std::uint32_t area(int server) {
    return DspMemory::kStart + 0x800 * static_cast<std::uint32_t>(server + 1);
  }
};

TEST_F(EnvironmentConcurrencyTest, GetenvAndPutenvFromFourServers) {
  DspMemory nodes[2] = {DspMemory(fake::Order::same), DspMemory(fake::Order::same)};
  ASSERT_TRUE(fake::register_node(0, nodes[0]));
  ASSERT_TRUE(fake::register_node(1, nodes[1]));

  std::vector<std::thread> servers;
  std::vector<int> whole_values(kServers, 0);
  for (int s = 0; s < kServers; ++s) {
    servers.emplace_back([&, s] {
      DspMemory& memory = nodes[s % 2];
      // Each thread has its own block, string and destination in its node.
      const std::uint32_t block = area(s), text = block + 0x100, destination = block + 0x400;
      const bool setter = s < 2;
      for (int i = 0; i < kRounds; ++i) {
        memory.put32(block + fake::word::opcode, setter ? kPutenv : kGetenv);
        if (setter) {
          const std::string entry = (i % 2 == 0 ? "QV_FS_RACE=v" : variable(s, i) + "=v") +
                                    std::to_string(i) + std::string(i % 50, 'x');
          memory.put_string(text, entry.c_str());
          memory.put32(block + fake::word::arg(1), text);
        } else {
          memory.put_string(text, "QV_FS_RACE");
          memory.put32(block + fake::word::result, destination);
          memory.put32(block + fake::word::arg(1), 64);
          memory.put32(block + fake::word::arg(2), text);
        }
        RPCServ_serve(block, s % 2);
        if (setter) {
          EXPECT_EQ(memory.get32(block + fake::word::result), 0u);
        } else if (*memory.host(destination) == 'v') {
          ++whole_values[static_cast<std::size_t>(s)];
        }
      }
    });
  }
  // The library's own lookups on the host thread take the same lock.
  for (int i = 0; i < kRounds; ++i) {
    EXPECT_FALSE(platform::config_file_path("hostcomm.ini").empty());
    EXPECT_TRUE(platform::env_get("QV_FS_RACE").has_value());
  }
  for (auto& server : servers) server.join();
  EXPECT_EQ(whole_values[2], kRounds);
  EXPECT_EQ(whole_values[3], kRounds);
  EXPECT_EQ(platform::env_get(variable(1, 1).c_str()), "v1x");
}

}  // namespace
