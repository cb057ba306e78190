// Reads and writes on host handles: a waiting read ends when its cancel event is
// signalled; broken pipes report failure instead of a signal.
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/event.h"
#include "platform/handle_io.h"
#include "tests/common/host_handles.h"

namespace {

using namespace std::chrono_literals;
using hosthandles::Handle;

// A pipe of the host program's own (descriptors, or Windows handles) and the
// event that cancels reads on it.
class HandlePipe : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hosthandles::pipe_create(&ends_[0], &ends_[1]));
    cancel_ = platform::event_create(true);
    ASSERT_NE(cancel_, platform::kInvalidEvent);
  }
  void TearDown() override {
    for (Handle h : ends_) hosthandles::close(h);
    platform::event_close(cancel_);
  }
  void signal_cancel() { ASSERT_TRUE(platform::event_signal(cancel_)); }
  void close_end(int which) {
    hosthandles::close(ends_[which]);
    ends_[which] = hosthandles::kNone;
  }
  Handle ends_[2] = {hosthandles::kNone, hosthandles::kNone};
  platform::EventHandle cancel_ = platform::kInvalidEvent;
};

TEST_F(HandlePipe, ReadsWhatArrivesAndZeroAtEnd) {
  ASSERT_TRUE(hosthandles::write_all(ends_[1], "line\n"));
  char buffer[16];
  EXPECT_EQ(platform::console_read(ends_[0], buffer, sizeof buffer, cancel_), 5);
  EXPECT_EQ(platform::console_read(ends_[0], buffer, 0, cancel_), 0);
  close_end(1);
  EXPECT_EQ(platform::console_read(ends_[0], buffer, sizeof buffer, platform::kInvalidEvent), 0);
}

TEST_F(HandlePipe, ASignalledCancelWinsOverWaitingInput) {
  ASSERT_TRUE(hosthandles::write_all(ends_[1], "x"));
  signal_cancel();
  char buffer[4];
  EXPECT_EQ(platform::console_read(ends_[0], buffer, sizeof buffer, cancel_), platform::kReadCancelled);
  std::string left;
  EXPECT_EQ(hosthandles::read_some(ends_[0], &left, 0), hosthandles::Read::data);
  EXPECT_EQ(left, "x");  // the input is still there
}

TEST_F(HandlePipe, AWaitingReadEndsWhenCancelled) {
  char buffer[4];
  auto reader = std::async(std::launch::async,
                           [&] { return platform::console_read(ends_[0], buffer, sizeof buffer, cancel_); });
  EXPECT_EQ(reader.wait_for(50ms), std::future_status::timeout);
  signal_cancel();
  ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(reader.get(), platform::kReadCancelled);
}

// Two readers wait on one handle and one line arrives: the reader left without it
// goes on waiting where its cancel still reaches it.
TEST_F(HandlePipe, OnlyOneOfTwoWaitingReadersTakesALine) {
  const platform::EventHandle second_cancel = platform::event_create(true);
  ASSERT_NE(second_cancel, platform::kInvalidEvent);
  char a[4];
  char b[4];
  auto first = std::async(std::launch::async, [&] { return platform::console_read(ends_[0], a, 1, cancel_); });
  auto second = std::async(std::launch::async, [&] { return platform::console_read(ends_[0], b, 1, second_cancel); });
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(hosthandles::write_all(ends_[1], "x"));
  // Whichever reader did not get the byte is still waiting; cancel both.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (first.wait_for(1ms) != std::future_status::ready && second.wait_for(1ms) != std::future_status::ready &&
         std::chrono::steady_clock::now() < deadline) {
  }
  signal_cancel();
  ASSERT_TRUE(platform::event_signal(second_cancel));
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  std::int32_t results[2] = {first.get(), second.get()};
  EXPECT_EQ(results[0] + results[1], 1 + platform::kReadCancelled);
  platform::event_close(second_cancel);
}

TEST_F(HandlePipe, AnInvalidHandleFails) {
  char buffer[4];
  Handle closed = ends_[0];
  close_end(0);
  EXPECT_EQ(platform::console_read(closed, buffer, sizeof buffer, cancel_), platform::kReadFailed);
  EXPECT_EQ(platform::handle_write(closed, "x", 1), -1);
}

TEST_F(HandlePipe, WriteIsOneWriteAndABrokenPipeFailsQuietly) {
  EXPECT_EQ(platform::handle_write(ends_[1], "hello", 5), 5);
  std::string got;
  EXPECT_EQ(hosthandles::read_some(ends_[0], &got, 10000), hosthandles::Read::data);
  EXPECT_EQ(got, "hello");
  close_end(0);
  errno = 0;
  EXPECT_EQ(platform::handle_write(ends_[1], "x", 1), -1);
#if !defined(_WIN32)
  EXPECT_EQ(errno, EPIPE);  // Windows' handle writes set no errno
#endif
}

}  // namespace
