// Shared fixture and helpers of the message-server tests.
#ifndef TESTS_HOSTCOMM_TEST_SUPPORT_H
#define TESTS_HOSTCOMM_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/common/portable.h"  // HOSTCOMM_SERVER_NUMBER_RE
#include "harness.h"
#include "hostcomm/hostcomm.h"
#include "hostcomm/node_data.h"

namespace hostcomm_test {

// Every wait in the tests ends by this bound, so a fault fails instead of hanging.
inline constexpr int kBoundMs = 5000;

// Holds a request (inside the serve handler) until the test opens it.
class Gate {
 public:
  void open();
  // Waits for open(), at most kBoundMs * 2; false when the bound passed.
  bool pass();
  // Waits until `count` requests are held.
  bool wait_held(int count);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int held_ = 0;
};

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// A pointer or handle as the lines show it: at least eight hex digits.
std::string hex(const void* pointer);
QvmanMessage message_for(std::uint32_t block);
// Lines containing `text`.
std::vector<std::string> lines_with(const std::string& text);
// Polls `condition` for at most kBoundMs.
bool eventually(const std::function<bool()>& condition);

class HostcommTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Resets the fakes and brings the layer up (threads only when `serve`).
  void start(std::int32_t dsp_count, std::optional<std::int32_t> debug = 1,
             std::int32_t endianness = 1, bool serve = true);
  // Registers node n on DSP n with a small window.
  std::int32_t add_node(std::int32_t node_number, std::int32_t dsp_number);
  std::int32_t add_node(std::int32_t node_number) { return add_node(node_number, node_number); }
  // Waits until the node's threads have left it after a request was taken.
  void settle(std::int32_t node_number);

  Gate gate_;
  bool layer_up_ = false;
};

}  // namespace hostcomm_test

#endif
